// What the fake stores when a local vault moves to it: the tenant-scoped
// collections, tickets with their messages and e-mail accounts, each POST
// under the server's "Idempotency-Key" handling. And the faults a resumed
// migration is tested against:
//   /__fake/migration-faults { fail_after: n }   every request after the n-th stored record fails
//   /__fake/migration-faults { drop_after_store: { prefix, count } }
//                                                 the record is stored, then the connection drops
//   /__fake/migration-faults {}                   clears both

// The collections under /api/tenants/:tenantId/ a migration writes to.
export const TENANT_TARGETS = [
  'credentials', 'licenses', 'contracts', 'infrastructure', 'infra-connections', 'documents', 'time-entries', 'risks',
  'backup-solutions',
];

export function freshMigrationFaults() {
  return { failAfter: null, stored: 0, drop: null };
}

// A POST that stores one migrated record.
function isRecordPost(method, seg) {
  if (method !== 'POST') return false;
  const [head, id, sub] = seg;
  if (head === 'tenants') return !id || (seg.length === 3 && TENANT_TARGETS.includes(sub));
  if (head === 'tickets') return !id || (seg.length === 3 && sub === 'messages');
  return head === 'email-accounts' && !id;
}

const segments = (path) => path.split('/').slice(2).map(decodeURIComponent);

/**
 * The fake's migration part, over its own state helpers; `faults` lives in the
 * fake's state so a reset clears it.
 */
export function migrationTargets({ collection, createRow, bump, shown, ok, text, noContent, faults }) {
  return {
    control(path, body) {
      if (path !== '/__fake/migration-faults') return undefined;
      Object.assign(faults(), freshMigrationFaults(), {
        failAfter: Number.isInteger(body.fail_after) ? body.fail_after : null,
        drop: body.drop_after_store ? { count: 1, ...body.drop_after_store } : null,
      });
      return noContent();
    },
    /** An injected refusal for this request, or nothing. */
    failure(req) {
      const f = faults();
      if (f.failAfter === null || f.stored < f.failAfter) return undefined;
      return { count: 1, status: 503, body: `injected failure after ${f.failAfter} records` };
    },
    /** Counts a stored record; answers true when its connection is to drop instead of answering. */
    stored(req, path, reply) {
      if (reply.status >= 300 || !isRecordPost(req.method, segments(path))) return false;
      const f = faults();
      f.stored++;
      if (f.drop && f.drop.count > 0 && path.startsWith(f.drop.prefix ?? '')) {
        f.drop.count--;
        return true;
      }
      return false;
    },
    route(req, path, body) {
      const seg = segments(path);
      const [head, id, sub] = seg;
      if (head === 'tenants' && id && sub === 'infra-connections' && req.method === 'POST') {
        const items = collection('infrastructure');
        if (!items.has(body.from_id) || !items.has(body.to_id)) return text(400, 'from_id and to_id must be items');
        return undefined;
      }
      if (head === 'tickets' && !id && req.method === 'POST') {
        if (body.tenant_id && !collection('tenants').has(body.tenant_id)) return text(400, 'tenant not found');
        return ok(shown('tickets', createRow('tickets', body), true));
      }
      if (head === 'tickets' && id && sub === 'messages' && seg.length === 3) {
        const ticket = collection('tickets').get(id);
        if (!ticket) return text(404, 'ticket not found');
        if (req.method === 'GET') return ok([...collection('ticket_messages').values()].filter((m) => m.ticket_id === id));
        if (req.method !== 'POST') return undefined;
        if (!body.direction) return text(400, 'direction required');
        const message = createRow('ticket_messages', { ...body, ticket_id: id });
        ticket.message_count = (ticket.message_count ?? 0) + 1;
        bump('tickets');
        return ok(message);
      }
      return undefined;
    },
  };
}
