// The zone the page counts days in and the currency of its sums; fixed for this program.
import { readonly, reactive } from 'vue'
import type { Currency } from './number'

export interface CompanyState {
  timezone: string
  currency: Currency
}

export const company: Readonly<CompanyState> = readonly(reactive({ timezone: 'Asia/Tashkent', currency: 'UZS' as Currency }))

export function useCompany(): Readonly<CompanyState> {
  return company
}
