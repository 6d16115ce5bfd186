import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmPopup } from '../components/ConfirmPopup';
import { ArrowRightGlyph, CheckGlyph, FileGlyph, ShareGlyph } from '../components/glyphs';
import { useProviderDataContext } from '../frame/ProviderDataProvider';
import { useSettingsContext } from '../frame/SettingsProvider';
import { useToast } from '../frame/ToastProvider';
import { currentLanguage } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { nativeApi } from '../lib/nativeApi';
import type { OpencodeAuthComparison, ProviderProfile } from '../lib/types';
import { asAuthObject, authLines, hasAuthChanged, isSameAuth } from './opencode';
import './dialogs.css';

export interface OpencodeExportDialogProps {
  providerProfile: ProviderProfile;
  open: boolean;
  onClose: () => void;
}

const EMPTY_COMPARISON: OpencodeAuthComparison = { opencode: null, current: null };

function AuthPanel({ heading, value, marked, use24HourTime }: { heading: string; value: unknown; marked?: boolean; use24HourTime: boolean }) {
  const { t } = useTranslation();
  const object = asAuthObject(value);
  return (
    <div className={`opencode-panel${marked ? ' opencode-panel-new' : ''}`}>
      <div className="opencode-panel-heading">{heading}</div>
      {marked && (
        <span className="opencode-panel-mark" aria-hidden="true">
          <CheckGlyph size={10} />
        </span>
      )}
      {object ? (
        <div className="opencode-panel-lines">
          {authLines(object, use24HourTime, currentLanguage()).map((line) => (
            <div key={line.key} className="opencode-line">
              <span className="opencode-line-key">{line.key}:</span>
              <span className="opencode-line-value">
                {line.value}
                {line.expires !== undefined && <span className="opencode-line-expires">({line.expires})</span>}
              </span>
            </div>
          ))}
        </div>
      ) : (
        <div className="opencode-panel-empty">
          <FileGlyph size={16} />
          <span>{t('dashboard.exportAuth.empty')}</span>
        </div>
      )}
    </div>
  );
}

/** Compares the profile's credential with opencode's entry for its kind and writes it there. */
export function OpencodeExportDialog({ providerProfile, open, onClose }: OpencodeExportDialogProps) {
  const { t } = useTranslation();
  const { toast } = useToast();
  const queryClient = useQueryClient();
  const { settings } = useSettingsContext();
  const { refreshIntegrations } = useProviderDataContext();
  const [comparison, setComparison] = useState<OpencodeAuthComparison | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [isExporting, setIsExporting] = useState(false);
  const active = useRef(true);
  const profileId = providerProfile.id;

  useEffect(() => {
    active.current = true;
    return () => {
      active.current = false;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    let current = true;
    setComparison(null);
    setIsLoading(true);
    (async () => {
      try {
        const answer = await nativeApi.getOpencodeAuth(profileId);
        if (current) setComparison(answer ?? EMPTY_COMPARISON);
      } catch (error) {
        frontendLog('error', 'Failed to load opencode auth', { error });
        if (current) setComparison(EMPTY_COMPARISON);
      } finally {
        if (current) setIsLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [open, profileId]);

  const shown = comparison ?? EMPTY_COMPARISON;
  const identical = isSameAuth(shown.opencode, shown.current);
  const willOverwrite = asAuthObject(shown.opencode) !== null && !identical;

  const exportAuth = async () => {
    if (isExporting) return;
    setIsExporting(true);
    setIsLoading(true);
    try {
      const fresh = (await nativeApi.getOpencodeAuth(profileId)) ?? EMPTY_COMPARISON;
      if (hasAuthChanged(shown.opencode, fresh.opencode)) {
        if (active.current) setComparison(fresh);
        toast(t('dashboard.exportAuth.changedWarning'), 'error');
        return;
      }
      await nativeApi.exportAuthToOpencode(profileId);
      toast(t('dashboard.exportAuthSuccess'), 'success');
      void queryClient.invalidateQueries({ queryKey: ['usage', profileId] });
      await refreshIntegrations();
      onClose();
    } catch (error) {
      frontendLog('error', 'Failed to export auth', { error });
      toast(t('dashboard.exportAuthFail'), 'error');
    } finally {
      if (active.current) {
        setIsExporting(false);
        setIsLoading(false);
      }
    }
  };

  const use24HourTime = settings?.use24HourTime ?? false;

  return (
    <ConfirmPopup
      open={open}
      title={
        <span className="opencode-title">
          <ShareGlyph size={14} />
          <span>{t('dashboard.exportAuthConfirmTitle')}</span>
        </span>
      }
      body={
        <div className="opencode-body">
          <p className="opencode-description">{t('dashboard.exportAuthConfirmDescription')}</p>
          {isLoading && comparison === null ? (
            <div className="opencode-loading">{t('dashboard.exportAuth.loading')}</div>
          ) : (
            <>
              <div className="opencode-panels">
                <AuthPanel heading={t('dashboard.exportAuth.current')} value={shown.opencode} use24HourTime={use24HourTime} />
                <ArrowRightGlyph size={16} className="opencode-arrow" />
                <AuthPanel heading={t('dashboard.exportAuth.new')} value={shown.current} marked use24HourTime={use24HourTime} />
              </div>
              {willOverwrite && <div className="opencode-warning">{t('dashboard.exportAuth.overwriteWarning')}</div>}
              {identical && <div className="opencode-same">{t('dashboard.exportAuth.sameSettingsApplied')}</div>}
            </>
          )}
        </div>
      }
      confirmLabel={t('common.export')}
      onConfirm={() => void exportAuth()}
      isConfirming={isExporting}
      isConfirmDisabled={isLoading || identical}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
      panelStyle={{ width: 640 }}
    />
  );
}
