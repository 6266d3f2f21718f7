// The page's only road to the core: the window's `crm` command inside the desktop
// shell, the loopback bridge in an ordinary browser. Every failure becomes an
// EngineError with a code; the session token is held here and mirrored in storage.
// Every answer is checked against the operation's declared type (contract.ts).

import { answers, type AnswerOf, type OpArgs, type OpName } from './contract'
import { problemsOf, problemText } from './schema'

export const BRIDGE_URL = 'http://127.0.0.1:5184/call'
const TOKEN_KEY = 'orrinvale.crm.token'

export class EngineError extends Error {
  readonly code: string
  constructor(code: string, message: string) {
    super(message)
    this.name = 'EngineError'
    this.code = code
  }
}

export function isEngineError(e: unknown): e is EngineError {
  return e instanceof EngineError
}

let token: string | null = loadToken()
let onUnauthorized: () => void = () => {}

function loadToken(): string | null {
  try {
    if (typeof localStorage === 'undefined') return null
    const t = localStorage.getItem(TOKEN_KEY)
    return t ? t : null
  } catch {
    return null
  }
}

export function setToken(next: string | null | undefined): void {
  token = next ? next : null
  try {
    if (typeof localStorage === 'undefined') return
    if (token) localStorage.setItem(TOKEN_KEY, token)
    else localStorage.removeItem(TOKEN_KEY)
  } catch {
    // storage closed: the token still works in memory for this page
  }
}

export function hasToken(): boolean {
  return !!token
}

export function setUnauthorizedHandler(handler: () => void): void {
  onUnauthorized = handler
}

const ERROR_TEXT = /^([a-z_]+): (.*)$/s

/** Reads a core error text ("code: message"); runs the unauthorized handler for that code. */
export function parseEngineError(text: string): EngineError {
  const m = ERROR_TEXT.exec(text)
  const err = m ? new EngineError(m[1], m[2]) : new EngineError('error', text || 'Something went wrong.')
  if (err.code === 'unauthorized') onUnauthorized()
  return err
}

interface CrmHandler {
  postMessage(message: unknown): Promise<unknown>
}

function shellCommand(): CrmHandler | null {
  if (typeof window === 'undefined') return null
  const handler = (window as unknown as { webkit?: { messageHandlers?: { crm?: CrmHandler } } }).webkit
    ?.messageHandlers?.crm
  return handler && typeof handler.postMessage === 'function' ? handler : null
}

export function isDesktop(): boolean {
  return shellCommand() !== null
}

// The text of what the window's command rejected with.
function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message
  }
  return String(e)
}

/** An answer that does not fit its operation's declared type: a fault of the page or the
 *  core, not an operation error, so the screens show their general failure text. */
export class AnswerMismatch extends Error {
  readonly op: string
  readonly problems: readonly string[]
  constructor(op: string, problems: readonly string[]) {
    super(`The core answered ${op} in a form the page does not know: ${problems.join('; ')}`)
    this.name = 'AnswerMismatch'
    this.op = op
    this.problems = problems
  }
}

/** Runs an operation and resolves with its answer once the answer fits the operation's type. */
export async function callCore<O extends OpName>(op: O, args: OpArgs[O]): Promise<AnswerOf<O>> {
  const data = await sendCore(op, args)
  const problems = problemsOf(answers[op], data)
  if (problems.length > 0) {
    const mismatch = new AnswerMismatch(op, problems.map(problemText))
    console.error(mismatch.message)
    throw mismatch
  }
  return data as AnswerOf<O>
}

/** Sends one call to the core and resolves with its data as it came. */
export async function sendCore(op: string, args: unknown = {}): Promise<unknown> {
  const call = { op, args, token }
  const shell = shellCommand()
  if (shell) {
    try {
      return await shell.postMessage(call)
    } catch (e) {
      throw parseEngineError(rejectionText(e))
    }
  }
  let res: Response
  try {
    res = await fetch(BRIDGE_URL, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify(call),
    })
  } catch {
    throw new EngineError('core_offline', 'The Orrinvale CRM core is not running.')
  }
  // A body that is not JSON rejects with the reading failure itself.
  const envelope = (await res.json()) as { ok?: boolean; data?: unknown; error?: string }
  if (envelope && envelope.ok === true) return envelope.data
  throw parseEngineError(typeof envelope?.error === 'string' ? envelope.error : '')
}
