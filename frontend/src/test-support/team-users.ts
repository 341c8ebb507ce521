import type { FakeTeamServer } from '../../../e2e/fake-team-server/start.mjs';
import { deriveAuthKey, deriveFieldKey, inviteCodeToKek, randomHex, wrapKey } from '../server/browser-crypto';

// Users of the fake team server with a real password: the server keeps the
// auth key and the salts, and, as asked, the organisation key wrapped under
// the user's key-encryption key or under an invitation code.

export interface TeamUserSeed {
  email: string;
  /** Without one the keys are random and no derivation runs (for tests that never sign in by password). */
  password?: string;
  role?: string;
  /** The organisation's key version the user's organisation gets. */
  orgKeyVersion?: number;
  /** Stored wrapped under the user's KEK. */
  orgKeyHex?: string;
  /** Stored wrapped under this invitation code instead. */
  inviteCode?: string;
}


// Derivations take seconds: a password seeded again gets the salts and keys of its first seeding.
const derived = new Map<string, Promise<{ authSalt: string; fieldKeySalt: string; kekHex: string; authKeyHex: string }>>();
function keysFor(password: string | undefined) {
  if (password === undefined) {
    return Promise.resolve({ authSalt: randomHex(16), fieldKeySalt: randomHex(16), kekHex: randomHex(32), authKeyHex: randomHex(32) });
  }
  if (!derived.has(password)) {
    const authSalt = randomHex(16);
    const fieldKeySalt = randomHex(16);
    derived.set(
      password,
      Promise.all([deriveFieldKey(password, fieldKeySalt), deriveAuthKey(password, authSalt)]).then(([kekHex, authKeyHex]) => ({
        authSalt, fieldKeySalt, kekHex, authKeyHex,
      })),
    );
  }
  return derived.get(password)!;
}

export async function seedTeamUser(fake: FakeTeamServer, seed: TeamUserSeed) {
  const { authSalt, fieldKeySalt, kekHex, authKeyHex } = await keysFor(seed.password);
  const body: Record<string, unknown> = {
    email: seed.email,
    role: seed.role ?? 'admin',
    auth_salt: authSalt,
    field_key_salt: fieldKeySalt,
    auth_key_hex: authKeyHex,
  };
  if (seed.orgKeyVersion !== undefined) body.org_key_version = seed.orgKeyVersion;
  if (seed.orgKeyHex && seed.inviteCode) {
    body.invite_wrapped_org_key = await wrapKey(seed.orgKeyHex, inviteCodeToKek(seed.inviteCode));
  } else if (seed.orgKeyHex) {
    body.wrapped_org_key = await wrapKey(seed.orgKeyHex, kekHex);
  }
  const user = (await fake.control('users', body)) as { id: string };
  return { id: user.id, kekHex, authKeyHex, authSalt, fieldKeySalt };
}

/** A session of a seeded user opened straight at the fake: its access token. */
export async function openSession(fake: FakeTeamServer, email: string, authKeyHex: string) {
  const answer = await fetch(`${fake.url}/api/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ email, auth_key_hex: authKeyHex }),
  }).then((r) => r.json());
  return answer.access_token as string;
}
