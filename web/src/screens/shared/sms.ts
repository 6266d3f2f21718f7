// What an SMS text costs. Characters of the plain SMS alphabet count one unit; the nine
// characters of its extension table count two where the text is about to be sent (the
// composer) and one where a template is written; any other character turns the whole
// text into the Unicode encoding, counted in UTF-16 units with shorter messages.

const BASIC =
  '@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !"#¤%&\'()*+,-./0123456789:;<=>?' +
  '¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà'
const EXTENDED = '^{}\\[~]|€'

const BASIC_SET = new Set(BASIC)
const EXTENDED_SET = new Set(EXTENDED)

export interface SmsCount {
  /** Units counted: alphabet units, or UTF-16 units for a Unicode text. */
  chars: number
  unicode: boolean
  /** 0 for an empty text. */
  parts: number
  /** The size that applies at this length: one message, or one part of a longer one. */
  perSms: number
  /** The limit shown beside the count: one message, or all parts together. */
  max: number
  /** Messages billed, at least 1. */
  messages: number
}

export function countSms(text: string, extensionUnits: 1 | 2 = 2): SmsCount {
  let units = 0
  let unicode = false
  for (const ch of text) {
    if (BASIC_SET.has(ch)) units += 1
    else if (EXTENDED_SET.has(ch)) units += extensionUnits
    else {
      unicode = true
      break
    }
  }
  const chars = unicode ? text.length : units
  const single = unicode ? 70 : 160
  const perPart = unicode ? 67 : 153
  const parts = chars === 0 ? 0 : chars <= single ? 1 : Math.ceil(chars / perPart)
  return {
    chars,
    unicode,
    parts,
    perSms: parts > 1 ? perPart : single,
    max: parts <= 1 ? single : parts * perPart,
    messages: Math.max(1, parts),
  }
}
