// The field context ties a label, hint and error to the control inside a FormField.
import { computed, getCurrentInstance, inject, useId, type ComputedRef, type InjectionKey, type Ref } from 'vue'

export interface FieldContext {
  id?: string
  labelId?: string
  describedBy: Ref<string | undefined>
  invalid: Ref<boolean>
  disabled: Ref<boolean>
  required: Ref<boolean>
}

export const FIELD_KEY: InjectionKey<FieldContext> = Symbol('ui-field')

let counter = 0
/** A fresh unique id (the framework's own inside components). */
export function uniqueId(prefix = 'ui'): string {
  if (getCurrentInstance()) return `${prefix}-${useId()}`
  counter++
  return `${prefix}-x${counter}`
}

export interface FieldProps {
  id?: string
  invalid?: boolean
  disabled?: boolean
}

export interface FieldState {
  id: ComputedRef<string>
  labelId: ComputedRef<string | undefined>
  describedBy: ComputedRef<string | undefined>
  invalid: ComputedRef<boolean>
  disabled: ComputedRef<boolean>
  required: ComputedRef<boolean>
  field: FieldContext | null
}

export function useField(props: FieldProps): FieldState {
  const field = inject(FIELD_KEY, null)
  const own = uniqueId('ui-control')
  return {
    field,
    id: computed(() => props.id || field?.id || own),
    labelId: computed(() => field?.labelId),
    describedBy: computed(() => field?.describedBy.value),
    invalid: computed(() => !!props.invalid || !!field?.invalid.value),
    disabled: computed(() => !!props.disabled || !!field?.disabled.value),
    required: computed(() => !!field?.required.value),
  }
}

/** "label, choice", or whichever is non-empty. */
export function joinLabel(a?: string | null, b?: string | null): string | undefined {
  const x = (a ?? '').trim() ? a! : ''
  const y = (b ?? '').trim() ? b! : ''
  if (x && y) return `${x}, ${y}`
  return x || y || undefined
}

export function controlStateAttrs(invalid?: boolean, disabled?: boolean, readonly?: boolean, focused?: boolean) {
  const a: Record<string, string> = {}
  if (invalid) a['data-invalid'] = ''
  if (disabled) a['data-disabled'] = ''
  if (readonly) a['data-readonly'] = ''
  if (focused) a['data-focused'] = ''
  return a
}
