// The backend API. It trusts id tokens the way an API gateway with a Cognito
// authorizer does: signature from the provider's JWKS, issuer, audience of one
// of the stack's clients, expiry.

import { createRemoteJWKSet, customFetch, jwtVerify } from 'jose';

import { request, sendJSON } from './http.mjs';

const INCIDENTS = [
  { id: 'INC-1042', title: 'Flooding on the river road near the north bridge', severity: 'high', status: 'open', openedAt: '2025-03-14T06:12:00Z' },
  { id: 'INC-1043', title: 'Power outage in the east district', severity: 'critical', status: 'in_progress', openedAt: '2025-03-14T07:45:00Z' },
  { id: 'INC-1044', title: 'Fallen tree blocking the school access lane', severity: 'medium', status: 'open', openedAt: '2025-03-14T08:03:00Z' },
  { id: 'INC-1045', title: 'Radio repeater on the hill site unreachable', severity: 'low', status: 'resolved', openedAt: '2025-03-13T21:30:00Z' },
];

export function apiRoutes({ issuer, audiences, ca }) {
  const jwks = createRemoteJWKSet(new URL(`${issuer}/.well-known/jwks.json`), {
    [customFetch]: async (url, { headers }) => {
      const answer = await request(url, { headers: Object.fromEntries(headers), ca });
      return { status: answer.status, json: async () => JSON.parse(answer.body) };
    },
  });

  async function bearerClaims(req) {
    const match = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
    if (!match) return undefined;
    try {
      const { payload } = await jwtVerify(match[1], jwks, {
        issuer,
        audience: audiences,
        algorithms: ['RS256'],
        requiredClaims: ['sub', 'exp'],
      });
      return payload;
    } catch {
      return undefined;
    }
  }

  function unauthorized(res) {
    sendJSON(res, 401, { message: 'Unauthorized' }, { 'WWW-Authenticate': 'Bearer' });
  }

  const routes = {
    'GET /api/health': async (req, res) => sendJSON(res, 200, { status: 'ok' }),
    'GET /api/me': async (req, res) => {
      const claims = await bearerClaims(req);
      if (!claims) return unauthorized(res);
      return sendJSON(res, 200, claims);
    },
    'GET /api/incidents': async (req, res) => {
      if (!(await bearerClaims(req))) return unauthorized(res);
      // Pretty-printed: the app shows this body as raw text.
      return sendJSON(res, 200, INCIDENTS, {}, 2);
    },
  };

  return async function handle(req, res, url) {
    const route = routes[`${req.method} ${url.pathname}`];
    if (!route) return false;
    await route(req, res, url);
    return true;
  };
}
