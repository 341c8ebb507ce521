import { describe, expect, it } from 'vitest';
import { normaliseServerUrl } from './address';

describe('normaliseServerUrl', () => {
  it.each([
    ['srv.example//', 'https://srv.example'],
    ['  srv.example:8443/  ', 'https://srv.example:8443'],
    ['HTTP://10.0.0.5', 'HTTP://10.0.0.5'],
    ['http://127.0.0.1:9000/', 'http://127.0.0.1:9000'],
    ['Https://team.example/brisel/', 'Https://team.example/brisel'],
    ['localhost//', 'https://localhost'],
    ['ftp://files.example', 'https://ftp://files.example'],
    ['   ', ''],
    ['///', ''],
    ['', ''],
  ])('%j becomes %j', (typed, stored) => {
    expect(normaliseServerUrl(typed)).toBe(stored);
  });
});
