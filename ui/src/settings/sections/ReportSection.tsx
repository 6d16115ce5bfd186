import { useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SpinnerGlyph } from '../../components/glyphs';
import { useToast } from '../../frame/ToastProvider';
import { currentLanguage, translate } from '../../i18n';
import { frontendLog } from '../../lib/frontendLog';
import { nativeApi } from '../../lib/nativeApi';
import { SectionHeading } from '../controls';
import type { CooldownView } from '../cooldown';

/** Longest report, in UTF-16 units (the text area's own measure). */
export const REPORT_MAX_LENGTH = 2_000;

export interface BugReport {
  text: string;
  setText: (text: string) => void;
  sending: boolean;
  cooldownRunning: boolean;
  send: () => Promise<void>;
}

/** The report being written; kept by the settings page, so it survives a change of section. */
export function useBugReport(cooldown: CooldownView): BugReport {
  const { toast } = useToast();
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);

  const send = async () => {
    const note = text.trim();
    if (note === '' || sendingRef.current || cooldown.isRunning()) return;
    // The cooldown starts with the send, whatever its outcome.
    cooldown.start();
    sendingRef.current = true;
    setSending(true);
    try {
      await nativeApi.reportBug(note);
      setText('');
      toast(translate('settings.reportSuccess'), 'success');
    } catch (error) {
      frontendLog('error', 'Failed to report bug', { error });
      toast(translate('settings.reportFailed'), 'error');
    } finally {
      sendingRef.current = false;
      setSending(false);
    }
  };

  return { text, setText, sending, cooldownRunning: cooldown.running, send };
}

export function ReportSection({ report }: { report: BugReport }) {
  const { t } = useTranslation();
  const id = useId();
  const numbers = new Intl.NumberFormat(currentLanguage());
  const { text, setText, sending, cooldownRunning, send } = report;

  return (
    <>
      <SectionHeading>{t('settings.report')}</SectionHeading>
      <label htmlFor={id} className="settings-visually-hidden">
        {t('settings.report')}
      </label>
      <textarea
        id={id}
        className="settings-report-text"
        placeholder={t('settings.reportPlaceholder')}
        maxLength={REPORT_MAX_LENGTH}
        value={text}
        onChange={(event) => setText(event.target.value.slice(0, REPORT_MAX_LENGTH))}
      />
      <div className="settings-report-foot">
        <span className="settings-report-counter">
          {numbers.format(text.length)} / {numbers.format(REPORT_MAX_LENGTH)}
        </span>
        <button
          type="button"
          className="settings-button settings-button-primary"
          data-action="send-report"
          disabled={text.trim() === '' || sending || cooldownRunning}
          onClick={() => void send()}
        >
          {sending && <SpinnerGlyph size={12} />}
          {sending ? t('settings.reportSending') : t('settings.reportSend')}
        </button>
      </div>
    </>
  );
}
