// The identity provider: oidc-provider laid out like the Cognito hosted UI
// (/oauth2/authorize, /oauth2/token, /logout), with a development login form
// that accepts any user name and consent that is always granted.

import { randomBytes } from 'node:crypto';

import Provider, { interactionPolicy } from 'oidc-provider';
import { calculateJwkThumbprint, exportJWK, generateKeyPair } from 'jose';

import { escapeHTML, page, readBody, redirect, sendHTML } from './http.mjs';

export const SCOPE = 'openid email profile';

export async function makeSigningKey() {
  const { privateKey } = await generateKeyPair('RS256', { extractable: true });
  const jwk = await exportJWK(privateKey);
  return { ...jwk, kid: await calculateJwkThumbprint(jwk), alg: 'RS256', use: 'sig' };
}

// The user name becomes the subject; the claims follow from it, so no user
// list is kept.
function accountFor(accountId) {
  const email = accountId.includes('@') ? accountId : `${accountId}@example.test`;
  return {
    accountId,
    async claims() {
      return {
        sub: accountId,
        email,
        email_verified: true,
        name: accountId,
        preferred_username: accountId,
      };
    },
  };
}

function consentPolicy() {
  const policy = interactionPolicy.base();
  // Native clients otherwise get a consent screen on every authorization,
  // which the hosted UI being imitated never shows.
  policy.get('consent').checks.remove('native_client_prompt');
  return policy;
}

// A first-party stack: every authorization is granted the scopes it asks for,
// so the consent prompt never fires.
async function grantRequestedScopes(ctx) {
  const { oidc } = ctx;
  const grantId = oidc.result?.consent?.grantId || oidc.session.grantIdFor(oidc.client.clientId);
  let grant = grantId ? await oidc.provider.Grant.find(grantId) : undefined;
  if (!grant || grant.accountId !== oidc.session.accountId) {
    grant = new oidc.provider.Grant({ accountId: oidc.session.accountId, clientId: oidc.client.clientId });
  }
  grant.addOIDCScope([...oidc.requestParamOIDCScopes].join(' '));
  await grant.save();
  return grant;
}

export function createIdentityProvider({
  issuer, store, signingKey, nativeClient, webClient, idTokenTTL,
}) {
  const day = 24 * 60 * 60;
  const provider = new Provider(issuer, {
    adapter: store.Adapter,
    jwks: { keys: [signingKey] },
    cookies: {
      keys: [randomBytes(32).toString('base64url')],
      names: { session: '_session', interaction: '_interaction', resume: '_interaction_resume' },
    },
    clients: [
      {
        client_id: nativeClient.id,
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        redirect_uris: [nativeClient.redirectURI],
        post_logout_redirect_uris: [nativeClient.logoutURI],
      },
      {
        client_id: webClient.id,
        client_secret: webClient.secret,
        application_type: 'web',
        token_endpoint_auth_method: 'client_secret_basic',
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        redirect_uris: [webClient.redirectURI],
      },
    ],
    responseTypes: ['code'],
    scopes: ['openid', 'email', 'profile'],
    claims: {
      openid: ['sub'],
      email: ['email', 'email_verified'],
      profile: ['name', 'preferred_username'],
    },
    // The API authenticates with the id token, so its claims must be in it
    // and not only at the userinfo endpoint.
    conformIdTokenClaims: false,
    findAccount: async (ctx, id) => accountFor(id),
    loadExistingGrant: grantRequestedScopes,
    pkce: { required: () => true },
    // The hosted UI hands out refresh tokens for plain "openid email profile"
    // and keeps the same one for its whole lifetime.
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    rotateRefreshToken: false,
    // Tokens are not bound to the browser login session, or signing out of
    // the hosted UI would also kill the app's stored refresh token.
    expiresWithSession: async () => false,
    ttl: {
      AuthorizationCode: 300,
      IdToken: idTokenTTL,
      // Same lifetime as the id token so that expires_in tells the truth
      // about when the app's stored session runs out.
      AccessToken: idTokenTTL,
      RefreshToken: 30 * day,
      Grant: 31 * day,
      Session: day,
      Interaction: 60 * 60,
    },
    routes: {
      authorization: '/oauth2/authorize',
      token: '/oauth2/token',
      userinfo: '/oauth2/userInfo',
      jwks: '/.well-known/jwks.json',
      revocation: '/oauth2/revoke',
      end_session: '/oauth2/end-session',
    },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
    },
    interactions: {
      policy: consentPolicy(),
      url: (ctx, interaction) => `/interaction/${interaction.uid}`,
    },
    clientBasedCORS: () => false,
    renderError: async (ctx, out) => {
      ctx.type = 'html';
      ctx.body = page('Sign-in error', `<h1>Sign-in error</h1>
<p class="error">${escapeHTML(out.error)}</p><p>${escapeHTML(out.error_description ?? '')}</p>`);
    },
  });
  provider.on('server_error', (ctx, error) => {
    console.error(`identity provider error: ${error.name}: ${error.message}`);
  });
  return provider;
}

function loginPage(uid, { error, login = '' } = {}) {
  return page('Sign in', `<h1>Sign in to Halvane (development)</h1>
<p>Any user name and any non-empty password will do.</p>
${error ? `<p class="error">${escapeHTML(error)}</p>` : ''}
<form method="post" action="/interaction/${escapeHTML(uid)}/login" autocomplete="off">
<label for="login">User name</label>
<input id="login" name="login" type="text" value="${escapeHTML(login)}" autofocus required>
<label for="password">Password</label>
<input id="password" name="password" type="password" required>
<button id="submit" type="submit">Sign in</button>
</form>`);
}

// The login pages that the library's interactions point at, and a
// Cognito-style /logout. Answers true when the request was one of them.
export function identityRoutes(provider) {
  return async function handle(req, res, url) {
    const interaction = url.pathname.match(/^\/interaction\/([\w-]+)(\/login)?$/);
    if (interaction) {
      const [, uid, isLogin] = interaction;
      if (req.method === 'GET' && !isLogin) {
        await showInteraction(provider, req, res, uid);
        return true;
      }
      if (req.method === 'POST' && isLogin) {
        await submitLogin(provider, req, res, uid);
        return true;
      }
    }
    if (url.pathname === '/logout' && req.method === 'GET') {
      await logout(provider, req, res, url);
      return true;
    }
    return false;
  };
}

async function loadInteraction(provider, req, res, uid) {
  try {
    const details = await provider.interactionDetails(req, res);
    if (details.uid === uid) return details;
  } catch {
    // answered below
  }
  sendHTML(res, 400, page('Sign-in expired', `<h1>This sign-in has expired</h1>
<p>Go back to the application and start the sign-in again.</p>`));
  return undefined;
}

async function showInteraction(provider, req, res, uid) {
  const details = await loadInteraction(provider, req, res, uid);
  if (!details) return;
  if (details.prompt.name === 'login') {
    sendHTML(res, 200, loginPage(uid));
    return;
  }
  // Only consent is left; the grant hook normally settles it before a prompt,
  // and this stack grants it like everything else.
  const grant = new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  grant.addOIDCScope(details.params.scope ?? SCOPE);
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

async function submitLogin(provider, req, res, uid) {
  const details = await loadInteraction(provider, req, res, uid);
  if (!details) return;
  const form = new URLSearchParams(await readBody(req));
  const login = (form.get('login') ?? '').trim();
  const password = form.get('password') ?? '';
  if (!login || !password) {
    sendHTML(res, 400, loginPage(uid, { error: 'Enter a user name and a password.', login }));
    return;
  }
  await provider.interactionFinished(req, res, { login: { accountId: login } }, { mergeWithLastSubmission: false });
}

// Unlike OpenID Connect's end_session this neither asks the user nor revokes
// grants: it only ends the browser's login session, as the hosted UI does,
// so the app's refresh token keeps working until it expires.
async function logout(provider, req, res, url) {
  const clientId = url.searchParams.get('client_id') ?? '';
  const logoutURI = url.searchParams.get('logout_uri') ?? '';
  const client = clientId ? await provider.Client.find(clientId) : undefined;
  if (!client || !logoutURI || !(client.postLogoutRedirectUris ?? []).includes(logoutURI)) {
    sendHTML(res, 400, page('Sign-out error', `<h1>Sign-out error</h1>
<p class="error">invalid_request</p><p>The logout address is not registered for this client.</p>`));
    return;
  }
  const ctx = provider.createContext(req, res);
  const session = await provider.Session.get(ctx);
  if (!session.new) await session.destroy();
  ctx.cookies.set(provider.cookieName('session'), null, { httpOnly: true, sameSite: 'lax' });
  redirect(res, logoutURI);
}
