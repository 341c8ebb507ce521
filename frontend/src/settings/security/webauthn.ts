// The platform credential that links biometric unlock: created through the
// web view's web-authentication interface and handed to the back end as a
// JSON text of URL-safe Base64 members.

const randomBytes = (n: number) => crypto.getRandomValues(new Uint8Array(n));

/** URL-safe Base64 without padding. */
export function base64Url(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (const b of view) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** Whether the web view offers a user-verifying platform authenticator; false when it cannot say. */
export async function platformAuthenticatorAvailable(): Promise<boolean> {
  try {
    if (typeof PublicKeyCredential === 'undefined') return false;
    return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();
  } catch {
    return false;
  }
}

/** The credential's data for `setup_biometric`, or null when no credential was made. */
export async function createBiometricCredential(): Promise<string | null> {
  const credential = (await navigator.credentials.create({
    publicKey: {
      rp: { name: 'BRISEL', id: location.hostname },
      user: { id: randomBytes(16), name: 'brisel-user', displayName: 'BRISEL User' },
      challenge: randomBytes(32),
      pubKeyCredParams: [
        { type: 'public-key', alg: -7 },
        { type: 'public-key', alg: -257 },
      ],
      authenticatorSelection: { authenticatorAttachment: 'platform', userVerification: 'required' },
      timeout: 60_000,
    },
  })) as PublicKeyCredential | null;
  if (!credential) return null;
  const response = credential.response as AuthenticatorAttestationResponse;
  const publicKey = typeof response.getPublicKey === 'function' ? response.getPublicKey() : null;
  return JSON.stringify({
    credentialId: base64Url(credential.rawId),
    publicKey: base64Url(publicKey ?? new Uint8Array(0)),
    attestationObject: base64Url(response.attestationObject),
    clientDataJSON: base64Url(response.clientDataJSON),
  });
}
