// Starts the core with --bridge on a free loopback port and a fresh data folder, for the
// browser tests and the web bench. The child gets none of the caller's ORRINVALE_CRM_*
// settings, so a folder or option set in the caller's shell never reaches the test's core.

import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export async function freePort() {
  const srv = createServer()
  srv.listen(0, '127.0.0.1')
  await once(srv, 'listening')
  const { port } = srv.address()
  srv.close()
  await once(srv, 'close')
  return port
}

/** The caller's environment without its ORRINVALE_CRM_* variables. */
export function coreEnvironment(env = process.env) {
  return Object.fromEntries(Object.entries(env).filter(([k]) => !k.startsWith('ORRINVALE_CRM_')))
}

/**
 * Starts `bin --bridge <port>` with ORRINVALE_CRM_DIR set to a new temporary folder and waits
 * for its banner. Resolves with { url, port, dir, call, stop, stderr }; `call` resolves with
 * an operation's data and rejects with its error text; `stop` ends the core and removes the folder.
 */
export async function startCore(bin, { folderPrefix = 'orrinvale-core-', startTimeoutMs = 15_000 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), folderPrefix))
  const port = await freePort()
  const child = spawn(bin, ['--bridge', String(port)], {
    env: { ...coreEnvironment(), ORRINVALE_CRM_DIR: dir },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  const url = `http://127.0.0.1:${port}`
  try {
    await new Promise((ready, fail) => {
      let out = ''
      const timer = setTimeout(() => fail(new Error(`the core did not start in ${startTimeoutMs / 1000} s\n${stderr}`)), startTimeoutMs)
      child.stdout.on('data', (d) => {
        out += d
        if (out.includes(`bridge on ${url}`)) {
          clearTimeout(timer)
          ready()
        }
      })
      child.once('exit', (code) => {
        clearTimeout(timer)
        fail(new Error(`the core ended with ${code} before listening\n${stderr}`))
      })
    })
  } catch (e) {
    child.kill('SIGKILL')
    rmSync(dir, { recursive: true, force: true })
    throw e
  }

  async function call(op, args = {}, token = null) {
    const res = await fetch(`${url}/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ op, args, token }),
    })
    const body = await res.json()
    if (!body.ok) throw new Error(body.error)
    return body.data
  }

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = once(child, 'exit')
      child.kill('SIGTERM')
      const timeout = new Promise((r) => setTimeout(r, 3000, 'timeout'))
      if ((await Promise.race([ended, timeout])) === 'timeout') {
        child.kill('SIGKILL')
        await ended
      }
    }
    rmSync(dir, { recursive: true, force: true })
  }

  return { url, port, dir, call, stop, stderr: () => stderr }
}
