#!/usr/bin/env node
// Plays the user's default browser for the web app bridge sign-in, headless:
// reads the URL it is asked to open from stdin (never from its arguments,
// since the URL carries the PKCE challenge and state), follows the redirects
// with a cookie jar, fills the development login form, and when the web app
// finally sends the browser to the app's own scheme, runs the handler the
// desktop would (`<handler> <url>`, as xdg-open does) and exits with its code.
//
//   node browser-standin.mjs --ca <ca.pem> --handler <path of halvane-desktop> [--login name]
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const ca = readFileSync(option('ca'));
const handler = option('handler');
const login = option('login', 'field.officer');

function send(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const cookies = new Map();
async function request(url, options = {}) {
  const cookie = [...cookies].filter(([, c]) => url.pathname.startsWith(c.path))
    .map(([name, c]) => `${name}=${c.value}`).join('; ');
  const res = await send(url, { ...options, headers: { ...options.headers, ...(cookie && { cookie }) } });
  for (const line of res.headers['set-cookie'] ?? []) {
    const [pair, ...attributes] = line.split(';').map((s) => s.trim());
    const [name, value] = pair.split('=');
    const path = attributes.find((a) => a.toLowerCase().startsWith('path='))?.slice(5) ?? '/';
    if (!value) cookies.delete(name); else cookies.set(name, { value, path });
  }
  return res;
}

// Redirects until a page is shown or the browser is sent off the web.
async function follow(url, options) {
  let res = await request(url, options);
  while ([301, 302, 303, 307, 308].includes(res.status)) {
    const next = new URL(res.headers.location, url);
    if (next.protocol !== 'https:') return { appURL: next.href };
    url = next;
    res = await request(url);
  }
  return { page: res, url };
}

async function main() {
  const start = new URL(readFileSync(0, 'utf8').trim());
  let outcome = await follow(start);
  if (outcome.page) {
    const action = /<form method="post" action="([^"]+)"/.exec(outcome.page.text);
    if (!action) throw new Error(`no login form at ${outcome.url.pathname} (HTTP ${outcome.page.status})`);
    const body = `login=${encodeURIComponent(login)}&password=${encodeURIComponent('demo-password')}`;
    outcome = await follow(new URL(action[1], outcome.url), {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body,
    });
  }
  if (!outcome.appURL) throw new Error(`the sign-in did not return to the app (HTTP ${outcome.page.status})`);
  const child = spawn(handler, [outcome.appURL], { stdio: 'inherit' });
  child.on('exit', (code) => process.exit(code ?? 1));
}

main().catch((error) => {
  console.error(`browser stand-in: ${error.message}`);
  process.exit(1);
});
