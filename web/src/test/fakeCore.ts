// A stand-in for the core behind callCore: answers per operation, records the calls.
import { EngineError } from '../api/core'

// The arguments as the page sent them: an object for every operation the tests use.
export type Args = Record<string, unknown>
export type Answer = unknown | ((args: Args) => unknown)

export function fakeCore(answers: Record<string, Answer>) {
  const calls: Array<{ op: string; args: Args }> = []
  const impl = async (op: string, args: unknown = {}) => {
    calls.push({ op, args: args as Args })
    if (!(op in answers)) throw new EngineError('not_found', `Unknown operation \`${op}\`.`)
    const a = answers[op]
    const value = typeof a === 'function' ? await (a as (x: unknown) => unknown)(args) : a
    if (value instanceof Error) throw value
    return value
  }
  return { calls, impl, ops: () => calls.map((c) => c.op), set: (op: string, a: Answer) => { answers[op] = a } }
}

export const offline = () => new EngineError('core_offline', 'The Orrinvale CRM core is not running.')
export const engine = (code: string, message = '') => new EngineError(code, message)
