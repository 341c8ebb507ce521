import { localStore } from '../lib/storage';
import { invokeCommand, isCommandAvailable } from '../lib/invoke';

// The settings' part of the command catalogue, composed by
// lib/command-api.ts: each wrapper shapes its arguments and sends the call
// through the command bridge.
// Without the back end's settings commands the values live in the page's
// local storage.

const LOCAL_SETTING_PREFIX = 'brisel.setting.';

export async function getSetting(key: string): Promise<string | null> {
  if (!isCommandAvailable('get_setting')) {
    try {
      return localStore()?.getItem(LOCAL_SETTING_PREFIX + key) ?? null;
    } catch {
      return null;
    }
  }
  return invokeCommand<string | null>('get_setting', { key });
}

export async function setSetting(key: string, value: string): Promise<null> {
  if (!isCommandAvailable('set_setting')) {
    try {
      localStore()?.setItem(LOCAL_SETTING_PREFIX + key, value);
    } catch {
      // local storage full or unavailable: the value is simply not kept
    }
    return null;
  }
  return invokeCommand<null>('set_setting', { key, value });
}

export async function getAllSettings(): Promise<Record<string, string>> {
  if (!isCommandAvailable('get_all_settings')) {
    const result: Record<string, string> = {};
    const storage = localStore();
    if (!storage) return result;
    for (let i = 0; i < storage.length; i++) {
      const name = storage.key(i);
      if (name?.startsWith(LOCAL_SETTING_PREFIX)) {
        result[name.slice(LOCAL_SETTING_PREFIX.length)] = storage.getItem(name) ?? '';
      }
    }
    return result;
  }
  return invokeCommand<Record<string, string>>('get_all_settings');
}

export const setSettingsBulk = (entries: Record<string, string>) =>
  invokeCommand<null>('set_settings_bulk', { entries });
