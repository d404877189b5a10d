#!/usr/bin/env node
// Plays the user's default browser for the web app bridge sign-in, headless:
// reads the URL it is asked to open from stdin (never from its arguments,
// since the URL carries the PKCE challenge and state), follows the redirects
// with a cookie jar, fills the development login form, and when the web app
// finally sends the browser to the app's own scheme, runs the handler the
// desktop would (`<handler> <url>`, as xdg-open does) and exits with its code.
//
//   node browser-standin.mjs --ca <ca.pem> --handler <path of halvane-desktop> [--login name]
import { HeadlessBrowser } from './headless-browser.mjs';
import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const ca = readFileSync(option('ca'));
const handler = option('handler');
const login = option('login', 'field.officer');

async function main() {
  const start = new URL(readFileSync(0, 'utf8').trim());
  const browser = new HeadlessBrowser({ ca, base: start });
  let outcome = await browser.follow(start);
  if (outcome.page) {
    const action = /<form method="post" action="([^"]+)"/.exec(outcome.page.text);
    if (!action) throw new Error(`no login form at ${outcome.url.pathname} (HTTP ${outcome.page.status})`);
    const body = `login=${encodeURIComponent(login)}&password=${encodeURIComponent('demo-password')}`;
    outcome = await browser.follow(new URL(action[1], outcome.url), {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body,
    });
  }
  if (!outcome.callback) throw new Error(`the sign-in did not return to the app (HTTP ${outcome.page.status})`);
  const child = spawn(handler, [outcome.callback.href], { stdio: 'inherit' });
  child.on('exit', (code) => process.exit(code ?? 1));
}

main().catch((error) => {
  console.error(`browser stand-in: ${error.message}`);
  process.exit(1);
});
