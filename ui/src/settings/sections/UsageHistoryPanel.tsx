import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmPopup } from '../../components/ConfirmPopup';
import { BinGlyph } from '../../components/glyphs';
import { useToast } from '../../frame/ToastProvider';
import { translate } from '../../i18n';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { SectionHeading } from '../controls';

/**
 * Why the native side could not delete the history, by its error text
 * (`change_error_text` of the history store): the sentence the toast adds.
 */
const deleteFailureReasons = new Map<string, string>([
  ['The usage history cannot be written: its file or folder is read-only.', 'settings.usageHistoryReadOnly'],
  ['The usage history comes from a newer version of Meterlo and is left as it is.', 'settings.usageHistoryNewerVersion'],
  ['The usage history is in use by another Meterlo process. Try again.', 'settings.usageHistoryBusy'],
  ['The disk is full.', 'settings.usageHistoryDiskFull'],
]);

/** The toast of a delete that failed: what failed, and why when the native side said a known reason. */
export function deleteFailureText(error: unknown): string {
  const failed = translate('settings.usageHistoryDeleteFailed');
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const reason = deleteFailureReasons.get(text);
  return reason ? `${failed} ${translate(reason)}` : failed;
}

/** The recorded usage of every profile: what it is, and deleting it after a confirmation. */
export function UsageHistoryPanel() {
  const { t } = useTranslation();
  const { toast } = useToast();
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const deletingRef = useRef(false);

  const deleteHistory = async () => {
    if (deletingRef.current) return;
    deletingRef.current = true;
    setDeleting(true);
    try {
      await nativeApi.deleteUsageHistory();
      toast(translate('settings.usageHistoryDeleted'), 'success');
    } catch (error) {
      frontendLog('error', 'Failed to delete the usage history', { error });
      toast(deleteFailureText(error), 'error');
    } finally {
      deletingRef.current = false;
      setDeleting(false);
      setConfirming(false);
    }
  };

  return (
    <section className="settings-usage-history" data-panel="usage-history">
      <SectionHeading>{t('settings.usageHistory')}</SectionHeading>
      <div className="settings-usage-history-row">
        <p className="settings-backup-description">{t('settings.usageHistoryDescription')}</p>
        <button
          type="button"
          className="settings-button settings-button-danger"
          data-action="delete-usage-history"
          onClick={() => setConfirming(true)}
        >
          <BinGlyph size={12} />
          <span>{t('settings.usageHistoryDelete')}</span>
        </button>
      </div>
      <ConfirmPopup
        open={confirming}
        title={t('settings.usageHistoryDeleteConfirmTitle')}
        body={t('settings.usageHistoryDeleteConfirmDescription')}
        confirmLabel={t('settings.usageHistoryDelete')}
        onConfirm={() => void deleteHistory()}
        isConfirming={deleting}
        confirmButtonStyle={{ background: 'hsl(var(--destructive))', color: 'hsl(var(--destructive-foreground))' }}
        onOpenChange={(open) => {
          if (!open && !deletingRef.current) setConfirming(false);
        }}
      />
    </section>
  );
}
