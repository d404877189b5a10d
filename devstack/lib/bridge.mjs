// The web app's side of the system-browser sign-in: it runs the hosted UI
// sign-in in the browser with its own confidential client (and the app's PKCE
// challenge), sends the browser back to the app on its URL scheme, and lets
// the app exchange, refresh and revoke through its backend, which holds the
// secret.

import { SCOPE } from './identity.mjs';
import {
  page, queryString, readJSONObject, redirect, request, sendHTML, sendJSON,
} from './http.mjs';

const PKCE_VALUE = /^[A-Za-z0-9._~-]{43,128}$/;

export function bridgeRoutes({ basePath, issuer, webClient, appRedirectURI, ca }) {
  const credentials = Buffer.from(
    `${encodeURIComponent(webClient.id)}:${encodeURIComponent(webClient.secret)}`,
  ).toString('base64');

  // Over real HTTPS to the token endpoint, as a separately hosted web app
  // would; the provider's status and JSON go back to the app untouched.
  async function tokenRequest(res, params, path = '/oauth2/token') {
    const answer = await request(`${issuer}${path}`, {
      method: 'POST',
      ca,
      headers: {
        Authorization: `Basic ${credentials}`,
        'Content-Type': 'application/x-www-form-urlencoded',
        Accept: 'application/json',
      },
      body: queryString(params),
    });
    res.writeHead(answer.status, {
      'Content-Type': answer.headers['content-type'] ?? 'application/json; charset=utf-8',
      'Cache-Control': 'no-store',
    });
    res.end(answer.body);
  }

  function badRequest(res, description) {
    sendJSON(res, 400, { error: 'invalid_request', error_description: description });
  }

  const routes = {
    'GET /auth/native-login': async (req, res, url) => {
      const challenge = url.searchParams.get('code_challenge') ?? '';
      const state = url.searchParams.get('state') ?? '';
      const returnTo = url.searchParams.get('redirect_uri') ?? '';
      let problem;
      if (!PKCE_VALUE.test(challenge)) problem = 'code_challenge is missing or malformed.';
      else if (!state) problem = 'state is missing.';
      else if (returnTo !== webClient.redirectURI) problem = 'redirect_uri is not this web app\'s return address.';
      if (problem) {
        sendHTML(res, 400, page('Sign-in error', `<h1>Sign-in error</h1><p class="error">${problem}</p>`));
        return;
      }
      redirect(res, `${issuer}/oauth2/authorize?${queryString({
        response_type: 'code',
        client_id: webClient.id,
        redirect_uri: webClient.redirectURI,
        scope: SCOPE,
        code_challenge_method: 'S256',
        code_challenge: challenge,
        state,
      })}`);
    },

    'GET /auth/return-to-app': async (req, res, url) => {
      const forwarded = {};
      for (const name of ['code', 'state', 'error', 'error_description']) {
        const value = url.searchParams.get(name);
        if (value !== null) forwarded[name] = value;
      }
      redirect(res, `${appRedirectURI}?${queryString(forwarded)}`);
    },

    'POST /api/auth/native/token': async (req, res) => {
      const { code, codeVerifier, redirectUri } = await readJSONObject(req);
      if (typeof code !== 'string' || !code) return badRequest(res, 'code is required.');
      if (typeof codeVerifier !== 'string' || !codeVerifier) return badRequest(res, 'codeVerifier is required.');
      if (redirectUri !== undefined && redirectUri !== webClient.redirectURI) {
        return badRequest(res, 'redirectUri is not this web app\'s return address.');
      }
      return tokenRequest(res, {
        grant_type: 'authorization_code',
        code,
        redirect_uri: webClient.redirectURI,
        code_verifier: codeVerifier,
      });
    },

    'PATCH /api/auth/native/token': async (req, res) => {
      const { refreshToken } = await readJSONObject(req);
      if (typeof refreshToken !== 'string' || !refreshToken) return badRequest(res, 'refreshToken is required.');
      return tokenRequest(res, { grant_type: 'refresh_token', refresh_token: refreshToken });
    },

    // Sign-out: the refresh token was issued to this web app's client, so
    // only this backend, with its secret, can revoke it (RFC 7009).
    'POST /api/auth/native/revoke': async (req, res) => {
      const { refreshToken } = await readJSONObject(req);
      if (typeof refreshToken !== 'string' || !refreshToken) return badRequest(res, 'refreshToken is required.');
      return tokenRequest(res, { token: refreshToken, token_type_hint: 'refresh_token' }, '/oauth2/revoke');
    },
  };

  return async function handle(req, res, url) {
    if (!url.pathname.startsWith(`${basePath}/`)) return false;
    const route = routes[`${req.method} ${url.pathname.slice(basePath.length)}`];
    if (!route) return false;
    await route(req, res, url);
    return true;
  };
}
