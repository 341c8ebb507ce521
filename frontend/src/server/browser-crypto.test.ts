// The page's cryptography: layouts, refusals, and the key derivation checked
// against Debian's argon2 tool and the back end's field-key label.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  AUTH_KEY_LABEL,
  FIELD_KEY_LABEL,
  aesDecrypt,
  aesEncrypt,
  bytesToHex,
  deriveAuthKey,
  deriveFieldKey,
  generateInviteCode,
  generateKeyHex,
  hexToBytes,
  inviteCodeToKek,
  sha256Hex,
  unwrapKey,
  wrapKey,
} from './browser-crypto';
import { base64ToBytes, bytesToBase64 } from '../lib/host-files';

const KEY = generateKeyHex();
const decodedLength = (b64: string) => base64ToBytes(b64).length;

describe('values and keys', () => {
  it('encrypts with a fresh vector each time, 28 bytes over the text', async () => {
    const text = 'Pässwörd €1 — 🔑';
    const [a, b] = [await aesEncrypt(text, KEY), await aesEncrypt(text, KEY)];
    expect(a).not.toBe(b);
    expect([await aesDecrypt(a, KEY), await aesDecrypt(b, KEY)]).toStrictEqual([text, text]);
    expect(decodedLength(await aesEncrypt('', KEY))).toBe(28);
    expect(decodedLength(a)).toBe(new TextEncoder().encode(text).length + 28);
    const long = 'x'.repeat(100_000);
    expect(await aesDecrypt(await aesEncrypt(long, KEY), KEY)).toBe(long);
  });

  it('refuses a short value, a wrong key and an altered value', async () => {
    await expect(aesDecrypt(bytesToBase64(new Uint8Array(11)), KEY)).rejects.toThrow('Invalid ciphertext: too short');
    const sealed = await aesEncrypt('geheim', KEY);
    await expect(aesDecrypt(sealed, generateKeyHex())).rejects.toThrow();
    const altered = base64ToBytes(sealed);
    altered[14] ^= 1;
    await expect(aesDecrypt(bytesToBase64(altered), KEY)).rejects.toThrow();
  });

  it('wraps a key into 60 bytes and refuses other lengths', async () => {
    const kek = generateKeyHex();
    const wrapped = await wrapKey(KEY, kek);
    expect([wrapped.length, decodedLength(wrapped)]).toStrictEqual([80, 60]);
    expect(await unwrapKey(wrapped, kek)).toBe(KEY);
    for (const length of [59, 61]) {
      await expect(unwrapKey(bytesToBase64(new Uint8Array(length)), kek)).rejects.toThrow(
        'wrapped key has unexpected length',
      );
    }
    await expect(unwrapKey(wrapped, generateKeyHex())).rejects.toThrow();
    for (const bad of ['ab'.repeat(31), 'ab'.repeat(33), 'zz'.repeat(32)]) {
      await expect(wrapKey(bad, kek)).rejects.toThrow('wrapKey expects a 32-byte key');
    }
  });

  it('takes an invite code with white space around it and refuses any other length', async () => {
    const code = generateInviteCode();
    expect(code).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(inviteCodeToKek(` ${code}\r\n`)).toBe(bytesToHex(base64ToBytes(code)));
    const orgKey = generateKeyHex();
    expect(await unwrapKey(await wrapKey(orgKey, inviteCodeToKek(code)), inviteCodeToKek(`${code}\n`))).toBe(orgKey);
    for (const bad of [bytesToBase64(new Uint8Array(33)), bytesToBase64(new Uint8Array(31)), 'kein base64!', '']) {
      expect(() => inviteCodeToKek(bad), bad).toThrow('invalid invite code');
    }
  });

  it('converts hex both ways and hashes text', async () => {
    expect(bytesToHex(new Uint8Array([0, 15, 16, 255]))).toBe('000f10ff');
    expect(hexToBytes('000f10FF')).toStrictEqual(new Uint8Array([0, 15, 16, 255]));
    expect(generateKeyHex()).toMatch(/^[0-9a-f]{64}$/);
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });
});

describe('key derivation', () => {
  it("uses the back end's field-key label and a distinct 16-character auth label", () => {
    const header = readFileSync(
      join(dirname(fileURLToPath(import.meta.url)), '../../../src/db/field_key.hpp'),
      'utf8',
    );
    const label = header.match(/kFieldKeyLabel = "([^"]*)"/)?.[1];
    expect(FIELD_KEY_LABEL).toBe(label);
    expect([FIELD_KEY_LABEL.length, AUTH_KEY_LABEL.length]).toStrictEqual([17, 16]);
    expect(AUTH_KEY_LABEL.endsWith(':') && FIELD_KEY_LABEL.endsWith(':')).toBe(true);
  });

  it("equals Debian's argon2 tool over label + password and the salt's hex text", async () => {
    const password = 'Korrekt Pferd Batterie Heftklammer ü';
    const salt = '0123456789abcdef0123456789abcdef';
    // argon2 <salt> -id -t 3 -m 16 (2^16 KiB) -p 4 -l 32 -r: the raw hash in hex.
    const tool = (label: string) =>
      execFileSync('argon2', [salt, '-id', '-t', '3', '-m', '16', '-p', '4', '-l', '32', '-r'], {
        input: label + password,
      })
        .toString()
        .trim();
    const [auth, field] = [await deriveAuthKey(password, salt), await deriveFieldKey(password, salt)];
    expect(auth).toBe(tool(AUTH_KEY_LABEL));
    expect(field).toBe(tool(FIELD_KEY_LABEL));
    expect(auth).not.toBe(field);
    expect(field).toMatch(/^[0-9a-f]{64}$/);
  });
});
