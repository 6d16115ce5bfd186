import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmPopup } from '../components/ConfirmPopup';
import { ChevronUpGlyph, ResetGlyph } from '../components/glyphs';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useToast } from '../frame/ToastProvider';
import type { Translate } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import type { ProviderProfile, RateLimitResetCredit } from '../lib/types';
import { formatExpirationText, formatResetDate } from '../usage';
import { makeIdempotencyKey, resetOutcome, sortCreditsByExpiry } from './usageReset';
import './dialogs.css';

export interface ResetCreditsDialogProps {
  providerProfile: ProviderProfile;
  credits: readonly RateLimitResetCredit[];
  availableCount: number | null | undefined;
  open: boolean;
  onClose: () => void;
  /** The card's usage refresh, run after every redeem attempt. */
  refreshUsage: () => Promise<unknown>;
}

interface PendingCredit {
  credit: RateLimitResetCredit;
  dateText: string;
}

/** The OpenAI usage-reset credits of a profile, and the confirmation that redeems one. */
export function ResetCreditsDialog({ providerProfile, credits, availableCount, open, onClose, refreshUsage }: ResetCreditsDialogProps) {
  const { t } = useTranslation();
  const translate: Translate = (key, values) => t(key, values ?? {});
  const { settings } = useSettingsContext();
  const { toast } = useToast();
  const [pending, setPending] = useState<PendingCredit | null>(null);
  const [redeemingCreditId, setRedeemingCreditId] = useState<string | null>(null);
  const use24HourTime = settings?.use24HourTime ?? false;
  const count = availableCount ?? 0;

  const redeem = async (creditId: string) => {
    setRedeemingCreditId(creditId);
    try {
      const answer = await nativeApi.consumeOpenAiUsageReset(providerProfile.id, makeIdempotencyKey(), creditId);
      const outcome = resetOutcome(answer?.code);
      toast(t(outcome.key), outcome.type);
    } catch (error) {
      frontendLog('error', 'Failed to reset OpenAI usage', { error });
      toast(t('dashboard.resetUsageFail'), 'error');
    }
    try {
      await refreshUsage();
    } catch (error) {
      frontendLog('error', 'Failed to refresh OpenAI usage after reset attempt', { error });
    }
    setRedeemingCreditId(null);
  };

  const isRedeeming = redeemingCreditId !== null;

  const closeConfirmation = () => {
    if (isRedeeming) return;
    setPending(null);
  };

  const confirm = async () => {
    if (!pending || isRedeeming) return;
    await redeem(pending.credit.id);
    setPending(null);
  };

  const listTitle = (
    <div className="reset-credits-title">
      <ResetGlyph size={14} />
      <span>{t('dashboard.resetUsageSectionTitle')}</span>
      <span className="reset-credits-usable">{t('dashboard.resetCreditsUsable', { count })}</span>
      <ChevronUpGlyph size={14} className="reset-credits-chevron" />
    </div>
  );

  const listBody = (
    <ul className="reset-credits-list">
      {sortCreditsByExpiry(credits).map((credit) => {
        const dateText = formatResetDate(credit.expires_at, translate, use24HourTime);
        return (
          <li key={credit.id} className="reset-credits-row" data-credit-id={credit.id}>
            <div className="reset-credits-row-text">
              <div className="reset-credits-row-title">{credit.title}</div>
              <div className="reset-credits-row-expiry">
                <span>{formatExpirationText(credit.expires_at, { translate })}</span>
                <span aria-hidden="true"> · </span>
                <span>{dateText}</span>
              </div>
            </div>
            <button
              type="button"
              className="reset-credits-use"
              onClick={() => {
                onClose();
                setPending({ credit, dateText });
              }}
            >
              {t('dashboard.useReset')}
            </button>
          </li>
        );
      })}
    </ul>
  );

  return (
    <>
      <ConfirmPopup
        open={open && pending === null}
        title={listTitle}
        body={listBody}
        onOpenChange={(next) => {
          if (!next) onClose();
        }}
        panelStyle={{ width: 500 }}
      />
      <ConfirmPopup
        open={pending !== null}
        title={t('dashboard.resetUsageConfirmTitle')}
        body={
          pending && (
            <div className="reset-confirm-body">
              <p>{t('dashboard.resetUsageConfirmDescription')}</p>
              <div className="reset-confirm-credit">
                <div className="reset-confirm-credit-title">{pending.credit.title}</div>
                <div className="reset-confirm-credit-date">{t('dashboard.resetUsageExpiresAt', { date: pending.dateText })}</div>
              </div>
            </div>
          )
        }
        confirmLabel={isRedeeming ? t('dashboard.resetUsageInProgress') : t('dashboard.useReset')}
        onConfirm={() => void confirm()}
        isConfirming={isRedeeming}
        onOpenChange={(next) => {
          if (!next) closeConfirmation();
        }}
        panelStyle={{ width: 420 }}
      />
    </>
  );
}
