// Halvane devstack: the identity provider, the web app bridge and the backend
// API that Halvane Desktop signs in against during development and in the
// end-to-end tests, in one HTTPS process on 127.0.0.1.

import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { apiRoutes } from './lib/api.mjs';
import { bridgeRoutes } from './lib/bridge.mjs';
import { sendJSON } from './lib/http.mjs';
import { createIdentityProvider, identityRoutes, makeSigningKey } from './lib/identity.mjs';
import { createStore } from './lib/store.mjs';
import { makeCertificates } from './lib/tls.mjs';

// stdout carries only the ready line that launchers wait for; the library's
// advisory notices go to stderr with everything else.
console.info = console.error;

function setting(name, fallback, parse = (v) => v) {
  const raw = process.env[name]?.trim();
  return raw ? parse(raw) : fallback;
}

function nonNegativeInteger(name) {
  return (raw) => {
    if (!/^\d+$/.test(raw)) throw new Error(`${name} must be a non-negative integer, got "${raw}"`);
    return Number(raw);
  };
}

const config = {
  port: setting('DEVSTACK_PORT', 0, nonNegativeInteger('DEVSTACK_PORT')),
  runDir: setting('DEVSTACK_RUN_DIR', undefined, (dir) => resolve(dir)),
  clientId: setting('DEVSTACK_CLIENT_ID', 'halvane-desktop'),
  idTokenTTL: setting('DEVSTACK_ID_TOKEN_TTL', 3600, nonNegativeInteger('DEVSTACK_ID_TOKEN_TTL')),
};
if (config.idTokenTTL < 1) throw new Error('DEVSTACK_ID_TOKEN_TTL must be at least 1 second');

const ownRunDir = !config.runDir;
const runDir = config.runDir ?? mkdtempSync(join(tmpdir(), 'halvane-devstack-'));
mkdirSync(runDir, { recursive: true });
const stateFile = join(runDir, 'devstack.json');
rmSync(stateFile, { force: true });

let server;
let stopping = false;
function stop(signal) {
  if (stopping) return;
  stopping = true;
  console.error(`devstack stopping (${signal})`);
  server?.close();
  server?.closeAllConnections();
  // A stale devstack.json would point the app at a stack that is gone.
  rmSync(ownRunDir ? runDir : stateFile, { recursive: true, force: true });
  rmSync(join(runDir, 'server.key'), { force: true });
  process.exit(0);
}
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));

// RSA key generation runs on the thread pool and can take a second or two;
// it overlaps with the openssl runs below.
const signingKey = makeSigningKey();
const tls = makeCertificates(runDir);

// Interaction and resume ids are masked so that the request log holds no
// handle to a sign-in in progress.
function pathForLog(pathname) {
  return pathname.replace(/^\/(interaction|oauth2\/authorize)\/[^/]+/, '/$1/:uid');
}

let dispatch = (req, res) => sendJSON(res, 503, { error: 'starting' });
server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
  const started = Date.now();
  const path = pathForLog((req.url ?? '/').split('?')[0]);
  res.on('finish', () => {
    console.error(`${req.method} ${path} ${res.statusCode} ${Date.now() - started}ms`);
  });
  dispatch(req, res);
});

await new Promise((ok, fail) => {
  server.once('error', fail);
  server.listen(config.port, '127.0.0.1', ok);
});

const origin = `https://127.0.0.1:${server.address().port}`;
const webBasePath = '/web';
const nativeClient = {
  id: config.clientId,
  redirectURI: 'halvane://oauth/callback',
  logoutURI: 'halvane://logout/callback',
};
const webClient = {
  id: 'halvane-web',
  secret: randomBytes(32).toString('base64url'),
  redirectURI: `${origin}${webBasePath}/auth/return-to-app`,
};

const store = createStore();
const provider = createIdentityProvider({
  issuer: origin, store, signingKey: await signingKey, nativeClient, webClient, idTokenTTL: config.idTokenTTL,
});
const handlers = [
  apiRoutes({ issuer: origin, audiences: [nativeClient.id, webClient.id], ca: tls.ca }),
  bridgeRoutes({
    basePath: webBasePath, issuer: origin, webClient, appRedirectURI: nativeClient.redirectURI, ca: tls.ca,
  }),
  identityRoutes(provider),
];
const providerCallback = provider.callback();

// Dev-only hook for the end-to-end tests: makes every refresh token the
// stack has issued unknown, so the next refresh fails with invalid_grant.
function adminRoute(req, res, url) {
  if (url.pathname !== '/devstack/revoke-refresh-tokens') return false;
  const peer = req.socket.remoteAddress;
  if (req.method !== 'POST' || !['127.0.0.1', '::ffff:127.0.0.1'].includes(peer)) {
    sendJSON(res, 404, { error: 'not_found' });
  } else {
    sendJSON(res, 200, { revoked: store.revokeAllRefreshTokens() });
  }
  return true;
}

dispatch = async (req, res) => {
  try {
    const url = new URL(req.url ?? '/', origin);
    if (adminRoute(req, res, url)) return;
    for (const handle of handlers) {
      if (await handle(req, res, url)) return;
    }
    providerCallback(req, res);
  } catch (error) {
    if (!error.status) console.error(`request failed: ${error.name}: ${error.message}`);
    if (!res.headersSent) {
      const status = error.status ?? 500;
      sendJSON(res, status, {
        error: status === 500 ? 'server_error' : 'invalid_request',
        error_description: status === 500 ? 'unexpected error' : error.message,
      });
    } else {
      res.destroy();
    }
  }
};

writeFileSync(stateFile, `${JSON.stringify({
  issuer: origin,
  cognitoDomain: `127.0.0.1:${server.address().port}`,
  clientId: nativeClient.id,
  redirectURI: nativeClient.redirectURI,
  logoutURI: nativeClient.logoutURI,
  apiBaseURL: `${origin}/`,
  webAppBaseURL: `${origin}${webBasePath}`,
  caFile: tls.caFile,
  idTokenTTL: config.idTokenTTL,
  pid: process.pid,
}, null, 2)}\n`);

process.stdout.write(`devstack ready ${stateFile}\n`);
