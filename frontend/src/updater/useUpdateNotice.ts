import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invokeCommand } from '../lib/invoke';
import { log } from '../lib/logger';
import { toast } from '../lib/toast';
import { errorText, userErrorMessage } from '../i18n/user-error';
import { useSettingsStore } from '../lib/settings-store';
import { checkForAppUpdate, hostInstallsUpdates, installAppUpdate, type UpdateInfo } from './updater';

/**
 * The main layout's update state: the check when the layout appears (and, if
 * the user wants it, the automatic install), the header badge's information,
 * the dialog and its manual update.
 */
export function useUpdateNotice() {
  const { t } = useTranslation();
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [downloading, setDownloading] = useState(false);

  useEffect(() => {
    const { checkUpdatesOnStart, autoInstallUpdates } = useSettingsStore.getState();
    if (!checkUpdatesOnStart) return;
    let live = true;
    checkForAppUpdate().then(
      (found) => {
        if (!live || !found.available) return;
        setInfo(found);
        if (!autoInstallUpdates) return;
        if (!hostInstallsUpdates()) {
          // Nothing to show: the badge offers the update, and its dialog says
          // where the verified file goes. The log keeps why nothing happened.
          log.warn('auto update install', `installing updates is not supported on this platform; v${found.latest_version} stays offered`);
          return;
        }
        toast('info', t('update.autoInstalling', { version: found.latest_version }));
        // The backup runs while the download starts.
        invokeCommand('create_backup', { reason: 'pre_update' }).catch((e) => log.warn('pre-update backup', e));
        installAppUpdate().catch((e) => {
          log.warn('auto update install', e);
          toast('error', `${t('update.error')}: ${userErrorMessage(e)}`);
        });
      },
      (e) => log.warn('check update', e),
    );
    return () => {
      live = false;
    };
    // Once per appearance of the layout.
  }, []);

  const download = useCallback(async () => {
    setDownloading(true);
    try {
      try {
        await invokeCommand('create_backup', { reason: 'pre_update' });
      } catch (e) {
        log.warn('pre-update backup', e);
      }
      await installAppUpdate();
      setOpen(false);
      setInfo(null);
      toast('success', t('update.installed'));
    } catch (e) {
      toast('error', `${t('update.error')}: ${errorText(e)}`);
    } finally {
      setDownloading(false);
    }
  }, [t]);

  return {
    info: info?.available ? info : null,
    open: open && info?.available === true,
    downloading,
    openDialog: () => setOpen(true),
    closeDialog: () => setOpen(false),
    download,
  };
}
