// A minimal browser for driving sign-ins without a browser engine: real
// HTTPS against the stack's CA, one request at a time, cookies by path, and
// redirects followed until a page is shown or the browser is sent off the web
// (to the app's own scheme). Used by the smoke test and the browser stand-in.
import https from 'node:https';

export function send(url, { ca, method = 'GET', headers = {}, body } = {}) {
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

export class HeadlessBrowser {
  cookies = new Map(); // name -> { value, path }

  // A subclass may supply `ca` and `base` as getters instead.
  constructor({ ca, base } = {}) {
    if (ca !== undefined) this.ca = ca;
    if (base !== undefined) this.base = base;
  }

  async request(url, options = {}) {
    const target = new URL(url, this.base);
    const cookie = [...this.cookies]
      .filter(([, c]) => target.pathname.startsWith(c.path))
      .map(([name, c]) => `${name}=${c.value}`).join('; ');
    const res = await send(target, {
      ...options, ca: this.ca, headers: { ...options.headers, ...(cookie && { cookie }) },
    });
    for (const line of res.headers['set-cookie'] ?? []) {
      const [pair, ...attributes] = line.split(';').map((s) => s.trim());
      const [name, value] = pair.split('=');
      const path = attributes.find((a) => a.toLowerCase().startsWith('path='))?.slice(5) ?? '/';
      if (!value || /expires=Thu, 01 Jan 1970/i.test(line)) this.cookies.delete(name);
      else this.cookies.set(name, { value, path });
    }
    return res;
  }

  // Answers { callback: URL } when a redirect leaves the web, else
  // { page, url } for the page that was finally shown.
  async follow(url, options) {
    let target = new URL(url, this.base);
    let res = await this.request(target, options);
    while ([301, 302, 303, 307, 308].includes(res.status)) {
      const next = new URL(res.headers.location, target);
      if (next.protocol !== 'https:') return { callback: next };
      target = next;
      res = await this.request(target);
    }
    return { page: res, url: target };
  }
}
