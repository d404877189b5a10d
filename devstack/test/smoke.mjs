// End-to-end checks of the devstack, driven the way Halvane Desktop and a
// browser drive it: real HTTPS, cookies, redirects taken one at a time.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { HeadlessBrowser, send as sendHTTPS } from '../tools/headless-browser.mjs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

const ID_TOKEN_TTL = 120;
const USER = 'dana+ops';
const PASSWORD = 'correct horse+battery';

let stack;
let child;
const secretsSeen = new Set();
const keep = (...values) => values.forEach((v) => v && secretsSeen.add(v));

before(async () => {
  const runDir = mkdtempSync(join(tmpdir(), 'devstack-test-'));
  child = spawn(process.execPath, [new URL('../server.mjs', import.meta.url).pathname], {
    env: { ...process.env, DEVSTACK_RUN_DIR: runDir, DEVSTACK_PORT: '0', DEVSTACK_ID_TOKEN_TTL: String(ID_TOKEN_TTL) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const stateFile = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const ready = /^devstack ready (.+)$/m.exec(out);
      if (ready) resolve(ready[1]);
    });
    exited.then(() => reject(new Error(`devstack exited before it was ready:\n${log}`)));
  });
  const info = JSON.parse(readFileSync(stateFile, 'utf8'));
  stack = {
    exited, runDir, stateFile, info, log: () => log, ca: readFileSync(info.caFile, 'utf8'),
  };
}, { timeout: 30_000 });

after(async () => {
  if (!stack) {
    child?.kill('SIGKILL');
    return;
  }
  child.kill('SIGTERM');
  const { code } = await stack.exited;
  const stateFileLeft = existsSync(stack.stateFile);
  rmSync(stack.runDir, { recursive: true, force: true });
  assert.equal(code, 0, 'devstack exits cleanly on SIGTERM');
  assert.ok(!stateFileLeft, 'devstack.json is removed on stop');
});

// --- the headless browser, bound to this stack ------------------------------

function send(url, options = {}) {
  return sendHTTPS(url, { ...options, ca: stack.ca });
}

class Browser extends HeadlessBrowser {
  // Read when a request goes out: browsers are made before the stack is up.
  get ca() { return stack.ca; }
  get base() { return stack.info.issuer; }

  // Runs a sign-in from its first URL through the login form; answers the
  // URL the browser was finally sent to on the app's scheme.
  async signIn(url, login = USER) {
    const { page } = await this.follow(url);
    assert.equal(page.status, 200);
    const action = loginForm(page.text);
    const res = await this.request(action, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: formBody({ login, password: PASSWORD }),
    });
    assert.equal(res.status, 303);
    const { callback } = await this.follow(res.headers.location);
    assert.ok(callback, 'the sign-in ends on the app scheme');
    keep(callback.searchParams.get('code'));
    return callback;
  }
}

// The shape an automated test of the app relies on: a plain POST form with
// inputs "login" and "password" and a submit button.
function loginForm(html) {
  assert.match(html, /<input[^>]*name="login"/);
  assert.match(html, /<input[^>]*name="password"[^>]*type="password"|<input[^>]*type="password"[^>]*name="password"/);
  assert.match(html, /<button[^>]*type="submit"/);
  const action = /<form method="post" action="([^"]+)"/.exec(html);
  assert.ok(action, 'a POST form');
  return action[1];
}

// Encoded the way the app encodes forms: RFC 3986 percent-encoding, so "+"
// travels as %2B and a space as %20; ":" and "/" are left as they are.
function formBody(pairs) {
  return Object.entries(pairs)
    .map(([k, v]) => `${k}=${encodeURIComponent(v).replace(/%3A/g, ':').replace(/%2F/g, '/')}`)
    .join('&');
}

function pkce() {
  const verifier = randomBytes(32).toString('base64url');
  return { verifier, challenge: createHash('sha256').update(verifier).digest('base64url'), state: randomBytes(32).toString('base64url') };
}

function authorizeURL({ challenge, state }) {
  const { issuer, clientId, redirectURI } = stack.info;
  return `${issuer}/oauth2/authorize?response_type=code&client_id=${clientId}&redirect_uri=${encodeURIComponent(redirectURI)}`
    + `&scope=openid%20email%20profile&code_challenge_method=S256&code_challenge=${challenge}&state=${state}`;
}

async function tokenEndpoint(pairs) {
  const res = await send(`${stack.info.issuer}/oauth2/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' },
    body: formBody(pairs),
  });
  const json = JSON.parse(res.text);
  keep(json.id_token, json.access_token, json.refresh_token);
  return { status: res.status, json };
}

async function webBackend(method, value) {
  const res = await send(`${stack.info.webAppBaseURL}/api/auth/native/token`, {
    method, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value),
  });
  const json = JSON.parse(res.text);
  keep(json.id_token, json.access_token, json.refresh_token);
  return { status: res.status, json };
}

function api(path, bearer) {
  return send(new URL(path.slice(1), stack.info.apiBaseURL), {
    headers: { accept: 'application/json', ...(bearer !== undefined && { authorization: `Bearer ${bearer}` }) },
  });
}

const claimsOf = (jwt) => JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url'));
const refreshAtProvider = (refreshToken) => tokenEndpoint({
  grant_type: 'refresh_token', client_id: stack.info.clientId, refresh_token: refreshToken,
});

// --- the checks ------------------------------------------------------------

const browser = new Browser();
let nativeTokens;
let webTokens;

test('embedded sign-in: authorization code with PKCE at the hosted UI endpoints', async () => {
  const flow = pkce();
  const callback = await browser.signIn(authorizeURL(flow));
  assert.equal(`${callback.protocol}//${callback.host}${callback.pathname}`, stack.info.redirectURI);
  assert.equal(callback.searchParams.get('state'), flow.state);
  assert.equal(callback.searchParams.get('iss'), stack.info.issuer);

  const code = callback.searchParams.get('code');
  const exchange = await tokenEndpoint({
    grant_type: 'authorization_code', client_id: stack.info.clientId, code,
    redirect_uri: stack.info.redirectURI, code_verifier: flow.verifier,
  });
  assert.equal(exchange.status, 200);
  nativeTokens = exchange.json;
  assert.equal(nativeTokens.expires_in, ID_TOKEN_TTL);
  assert.ok(nativeTokens.access_token && nativeTokens.refresh_token, 'access and refresh token without offline_access');
  const claims = claimsOf(nativeTokens.id_token);
  assert.deepEqual(
    { sub: claims.sub, email: claims.email, email_verified: claims.email_verified, name: claims.name, aud: claims.aud, iss: claims.iss },
    { sub: USER, email: `${USER}@example.test`, email_verified: true, name: USER, aud: stack.info.clientId, iss: stack.info.issuer },
  );
  assert.equal(claims.exp - claims.iat, ID_TOKEN_TTL);
});

test('backend API: health is open, the rest needs a valid id token', async () => {
  const cases = [
    ['/api/health', undefined, 200],
    ['/api/me', nativeTokens.id_token, 200],
    ['/api/incidents', nativeTokens.id_token, 200],
    ['/api/me', undefined, 401],
    ['/api/incidents', undefined, 401],
    ['/api/me', nativeTokens.access_token, 401],
    ['/api/me', `${nativeTokens.id_token.slice(0, -4)}AAAA`, 401],
  ];
  for (const [path, bearer, status] of cases) {
    const res = await api(path, bearer);
    assert.equal(res.status, status, `${path} with ${bearer ? 'a' : 'no'} bearer`);
    assert.match(res.headers['content-type'], /^application\/json/);
  }
  assert.deepEqual(JSON.parse((await api('/api/health')).text), { status: 'ok' });
  assert.equal(JSON.parse((await api('/api/me', nativeTokens.id_token)).text).email, `${USER}@example.test`);
  const incidents = JSON.parse((await api('/api/incidents', nativeTokens.id_token)).text);
  assert.ok(incidents.length >= 3);
  for (const incident of incidents) {
    assert.deepEqual(Object.keys(incident).sort(), ['id', 'openedAt', 'severity', 'status', 'title']);
  }
});

test('refresh at the token endpoint gives a new id token and keeps the refresh token', async () => {
  const refreshed = await refreshAtProvider(nativeTokens.refresh_token);
  assert.equal(refreshed.status, 200);
  // Compared with assert.ok so that a failure does not print a token.
  assert.ok(refreshed.json.id_token, 'a new id token');
  assert.ok(claimsOf(refreshed.json.id_token).iat >= claimsOf(nativeTokens.id_token).iat);
  assert.ok((refreshed.json.refresh_token ?? nativeTokens.refresh_token) === nativeTokens.refresh_token, 'not rotated');
  assert.equal((await api('/api/me', refreshed.json.id_token)).status, 200);
  assert.equal((await refreshAtProvider(nativeTokens.refresh_token)).status, 200, 'the same refresh token works again');
});

test('system-browser bridge: native-login, return-to-app and the web backend exchange', async () => {
  const flow = pkce();
  const { webAppBaseURL } = stack.info;
  const returnTo = `${webAppBaseURL}/auth/return-to-app`;
  const nativeLogin = `${webAppBaseURL}/auth/native-login?code_challenge=${flow.challenge}&state=${flow.state}&redirect_uri=${returnTo}`;

  const first = await send(nativeLogin);
  assert.equal(first.status, 302);
  const authorize = new URL(first.headers.location);
  assert.equal(authorize.origin + authorize.pathname, `${stack.info.issuer}/oauth2/authorize`);
  assert.deepEqual(Object.fromEntries(authorize.searchParams), {
    response_type: 'code', client_id: 'halvane-web', redirect_uri: returnTo, scope: 'openid email profile',
    code_challenge_method: 'S256', code_challenge: flow.challenge, state: flow.state,
  });

  const callback = await new Browser().signIn(nativeLogin, 'erin');
  assert.equal(`${callback.protocol}//${callback.host}${callback.pathname}`, stack.info.redirectURI);
  assert.equal(callback.searchParams.get('state'), flow.state);

  const code = callback.searchParams.get('code');
  const wrongReturn = await webBackend('POST', { code, codeVerifier: flow.verifier, redirectUri: `${webAppBaseURL}/elsewhere` });
  assert.equal(wrongReturn.status, 400);
  const exchange = await webBackend('POST', { code, codeVerifier: flow.verifier, redirectUri: returnTo });
  assert.equal(exchange.status, 200);
  webTokens = exchange.json;
  assert.equal(claimsOf(webTokens.id_token).sub, 'erin');
  assert.equal((await api('/api/me', webTokens.id_token)).status, 200);

  const refreshed = await webBackend('PATCH', { refreshToken: webTokens.refresh_token });
  assert.equal(refreshed.status, 200);
  assert.ok(refreshed.json.id_token);

  const denied = await send(`${returnTo}?error=access_denied&error_description=${encodeURIComponent('User said no')}&state=${flow.state}`);
  assert.equal(denied.status, 302);
  assert.equal(denied.headers.location, `${stack.info.redirectURI}?state=${flow.state}&error=access_denied&error_description=User%20said%20no`);
});

test('logout ends the login session but not the refresh token', async () => {
  const { issuer, clientId, logoutURI } = stack.info;
  // While the login session lives, a new authorization needs no login form.
  const reuse = await browser.follow(authorizeURL(pkce()));
  assert.ok(reuse.callback?.searchParams.get('code'), 'signed-in session is reused');
  keep(reuse.callback.searchParams.get('code'));

  const rejected = [
    [clientId, 'halvane://elsewhere'],
    [clientId, ''],
    ['halvane-web', logoutURI],
    ['nobody', logoutURI],
  ];
  for (const [client, uri] of rejected) {
    const res = await browser.request(`${issuer}/logout?client_id=${client}&logout_uri=${uri}`);
    assert.equal(res.status, 400, `logout for ${client} to "${uri}"`);
  }

  const cookiesBefore = new Map(browser.cookies);
  const res = await browser.request(`${issuer}/logout?client_id=${clientId}&logout_uri=${logoutURI}`);
  assert.equal(res.status, 302);
  assert.equal(res.headers.location, logoutURI);
  const { page } = await browser.follow(authorizeURL(pkce()));
  loginForm(page.text);
  // The session is gone on the server too, not only its cookie.
  const replay = new Browser();
  replay.cookies = cookiesBefore;
  loginForm((await replay.follow(authorizeURL(pkce()))).page.text);

  assert.equal((await refreshAtProvider(nativeTokens.refresh_token)).status, 200);
});

test('token endpoint errors are JSON with status 400', async () => {
  // A separate sign-in: replaying a code revokes its whole grant.
  const errorBrowser = new Browser();
  const used = pkce();
  const usedCode = (await errorBrowser.signIn(authorizeURL(used))).searchParams.get('code');
  const exchange = (pairs) => tokenEndpoint({
    grant_type: 'authorization_code', client_id: stack.info.clientId, redirect_uri: stack.info.redirectURI, ...pairs,
  });
  assert.equal((await exchange({ code: usedCode, code_verifier: used.verifier })).status, 200);
  const other = pkce();
  const otherCode = (await errorBrowser.follow(authorizeURL(other))).callback.searchParams.get('code');
  keep(otherCode);

  const failures = [
    () => exchange({ code: 'not-a-code', code_verifier: other.verifier }),
    () => exchange({ code: usedCode, code_verifier: used.verifier }),
    () => exchange({ code: otherCode, code_verifier: pkce().verifier }),
    () => refreshAtProvider('not-a-refresh-token'),
  ];
  for (const attempt of failures) {
    const res = await attempt();
    assert.equal(res.status, 400);
    assert.equal(res.json.error, 'invalid_grant');
    assert.equal(typeof res.json.error_description, 'string');
  }
});

test('sign-out revocation: the native client at /oauth2/revoke, the web app through its backend', async () => {
  const revokeAtProvider = (pairs) => send(`${stack.info.issuer}/oauth2/revoke`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: formBody(pairs),
  });
  const revokeViaBridge = (value) => send(`${stack.info.webAppBaseURL}/api/auth/native/revoke`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(value),
  });

  assert.equal((await revokeAtProvider({ token: nativeTokens.refresh_token, client_id: stack.info.clientId })).status, 200);
  const refused = await refreshAtProvider(nativeTokens.refresh_token);
  assert.equal(refused.status, 400);
  assert.equal(refused.json.error, 'invalid_grant');
  // An unknown or already revoked token is no error (RFC 7009, 2.2).
  assert.equal((await revokeAtProvider({ token: nativeTokens.refresh_token, client_id: stack.info.clientId })).status, 200);

  assert.equal((await revokeViaBridge({})).status, 400);
  assert.equal((await revokeViaBridge({ refreshToken: webTokens.refresh_token })).status, 200);
  const refusedViaBridge = await webBackend('PATCH', { refreshToken: webTokens.refresh_token });
  assert.equal(refusedViaBridge.status, 400);
  assert.equal(refusedViaBridge.json.error, 'invalid_grant');
});

test('revoking refresh tokens makes every refresh fail with invalid_grant', async () => {
  const revoke = await send(`${stack.info.issuer}/devstack/revoke-refresh-tokens`, { method: 'POST' });
  assert.equal(revoke.status, 200);
  const atProvider = await refreshAtProvider(nativeTokens.refresh_token);
  const viaBridge = await webBackend('PATCH', { refreshToken: webTokens.refresh_token });
  for (const res of [atProvider, viaBridge]) {
    assert.equal(res.status, 400);
    assert.equal(res.json.error, 'invalid_grant');
  }
});

test('the request log names requests without queries, tokens, codes or passwords', () => {
  const log = stack.log();
  const requestLines = log.split('\n').filter((line) => /^(GET|POST|PATCH) \//.test(line));
  assert.ok(requestLines.some((line) => line.startsWith('POST /oauth2/token 200')));
  assert.ok(requestLines.every((line) => !line.includes('?')), 'no query string in the log');
  for (const secret of [...secretsSeen, PASSWORD, encodeURIComponent(PASSWORD)]) {
    assert.ok(!log.includes(secret), 'a secret reached the log');
  }
  assert.ok(existsSync(stack.stateFile));
});
