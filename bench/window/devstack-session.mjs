#!/usr/bin/env node
// Signs in at the local stack the way the embedded sheet does (authorization
// code with PKCE S256, the development login form) and stores the answer in
// the keyring under the app's service, so the next launch restores a valid
// session. The tokens go to secret-tool on its stdin, never as arguments.
//   node devstack-session.mjs <devstack.json>
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

import { HeadlessBrowser, send } from '../../devstack/tools/headless-browser.mjs';

const info = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const ca = readFileSync(info.caFile);

const verifier = randomBytes(32).toString('base64url');
const challenge = createHash('sha256').update(verifier).digest('base64url');
const state = randomBytes(32).toString('base64url');
const authorize = `${info.issuer}/oauth2/authorize?response_type=code&client_id=${info.clientId}`
  + `&redirect_uri=${encodeURIComponent(info.redirectURI)}&scope=openid%20email%20profile`
  + `&code_challenge_method=S256&code_challenge=${challenge}&state=${state}`;

const browser = new HeadlessBrowser({ ca, base: new URL(info.issuer) });
let outcome = await browser.follow(new URL(authorize));
if (outcome.page) {
  const action = /<form method="post" action="([^"]+)"/.exec(outcome.page.text);
  if (!action) throw new Error('no login form');
  outcome = await browser.follow(new URL(action[1], outcome.url), {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: 'login=bench.user&password=bench-password',
  });
}
if (!outcome.callback) throw new Error('the sign-in did not come back to the app');
const code = outcome.callback.searchParams.get('code');
const form = new URLSearchParams({
  grant_type: 'authorization_code', client_id: info.clientId, code, redirect_uri: info.redirectURI, code_verifier: verifier,
});
const answer = await send(`${info.issuer}/oauth2/token`, {
  ca, method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' },
  body: form.toString(),
});
if (answer.status !== 200) throw new Error(`token endpoint answered ${answer.status}`);
const tokens = JSON.parse(answer.text);
const items = {
  id_token: tokens.id_token,
  access_token: tokens.access_token,
  refresh_token: tokens.refresh_token,
  access_token_expires_at: String(Math.floor(Date.now() / 1000) + tokens.expires_in),
};
for (const [account, value] of Object.entries(items)) {
  if (value === undefined) continue;
  const stored = spawnSync('secret-tool', ['store', `--label=Halvane ${account}`, 'service', 'org.halvane.Desktop.auth', 'account', account],
    { input: value });
  if (stored.status !== 0) throw new Error(`secret-tool could not store ${account}`);
}
console.log('session stored');
