// In-memory storage for the identity provider's artifacts (sessions, codes,
// tokens, grants, interactions). The library ships its own memory adapter, but
// it evicts entries past a fixed count and cannot list what it holds; the
// admin hook that revokes every refresh token needs exactly that. Lookups scan
// linearly: a development stack holds a handful of entries.

const epoch = () => Math.floor(Date.now() / 1000);

export function createStore() {
  // key "<Model>:<id>" -> { model, payload, expiresAt (ms) | undefined }
  const records = new Map();

  function live(key) {
    const record = records.get(key);
    if (!record) return undefined;
    if (record.expiresAt !== undefined && record.expiresAt <= Date.now()) {
      records.delete(key);
      return undefined;
    }
    return record;
  }

  function findWhere(model, predicate) {
    for (const [key, record] of records) {
      if (record.model === model && predicate(record.payload) && live(key)) {
        return record.payload;
      }
    }
    return undefined;
  }

  class Adapter {
    constructor(model) {
      this.model = model;
    }

    key(id) {
      return `${this.model}:${id}`;
    }

    async upsert(id, payload, expiresIn) {
      const expiresAt = typeof expiresIn === 'number' ? Date.now() + expiresIn * 1000 : undefined;
      records.set(this.key(id), { model: this.model, payload, expiresAt });
    }

    async find(id) {
      return live(this.key(id))?.payload;
    }

    async findByUid(uid) {
      return findWhere(this.model, (payload) => payload.uid === uid);
    }

    async findByUserCode(userCode) {
      return findWhere(this.model, (payload) => payload.userCode === userCode);
    }

    async consume(id) {
      const record = live(this.key(id));
      if (record) record.payload.consumed = epoch();
    }

    async destroy(id) {
      records.delete(this.key(id));
    }

    async revokeByGrantId(grantId) {
      for (const [key, record] of records) {
        if (record.payload.grantId === grantId) records.delete(key);
      }
    }
  }

  return {
    Adapter,
    // Dev-only: lets an end-to-end test make the next refresh fail the way an
    // administrator's revocation would.
    revokeAllRefreshTokens() {
      let count = 0;
      for (const [key, record] of records) {
        if (record.model === 'RefreshToken') {
          records.delete(key);
          count += 1;
        }
      }
      return count;
    },
  };
}
