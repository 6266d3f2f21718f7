// How many SMS a template's text takes. A text is plain when every character is in
// the GSM 03.38 default alphabet or its extension table (each counted once here);
// any other character sends it in the shorter Unicode form.

const BASIC =
  '@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !"#¤%&\'()*+,-./0123456789:;<=>?' +
  '¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà'
const EXTENSION = '\f^{}\\[~]|€'
const PLAIN = new Set(BASIC + EXTENSION)

export interface SmsParts {
  chars: number
  plain: boolean
  /** Characters that fit one part at this length: the single-SMS size, or the per-part size. */
  perSms: number
  parts: number
}

export function smsParts(text: string): SmsParts {
  const chars = Array.from(text)
  const plain = chars.every((c) => PLAIN.has(c))
  const single = plain ? 160 : 70
  const perPart = plain ? 153 : 67
  const n = chars.length
  const parts = n === 0 ? 0 : n <= single ? 1 : Math.ceil(n / perPart)
  return { chars: n, plain, perSms: parts > 1 ? perPart : single, parts }
}
