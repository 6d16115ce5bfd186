import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmPopup } from '../components/ConfirmPopup';
import {
  BinGlyph,
  CheckGlyph,
  ClockGlyph,
  CrossGlyph,
  ExternalLinkGlyph,
  PencilGlyph,
  RefreshGlyph,
  SpinnerGlyph,
  WarningGlyph,
} from '../components/glyphs';
import { OpencodeExportDialog } from '../dialogs/OpencodeExportDialog';
import { HistoryView } from '../history/HistoryView';
import { ResetCreditsDialog } from '../dialogs/ResetCreditsDialog';
import { sortCreditsByExpiry } from '../dialogs/usageReset';
import { useProviderDataContext } from '../frame/ProviderDataProvider';
import { useSettingsContext } from '../frame/SettingsProvider';
import type { Translate } from '../i18n';
import { frontendLog } from '../lib/frontendLog';
import { profileDisplayName } from '../lib/profileName';
import { nativeApi } from '../lib/nativeApi';
import type { ProviderProfile, UsageData } from '../lib/types';
import { formatClockTime, formatExpirationText, formatPastMoment, IntegrationIcon, providerDisplayName, UsageTile } from '../usage';
import { cardTiles, planBadgeText } from './cardData';
import { CardMenu } from './CardMenu';
import { recheckAfterKeyringUnlock } from './keyringUnlocked';
import { zAiApiKeyPageUrl } from './links';
import { OrganizationSelector } from './OrganizationSelector';
import { useAnthropicSignIn, useGoogleSignIn, useOpenAiSignIn, useZAiApiKey } from './signIn';
import { useProviderCard, type ProviderCardData } from './useProviderCard';
import './providerCard.css';

export type CardView = 'keyring' | 'sign-in' | 'loading' | 'error' | 'stale' | 'normal';

/**
 * Which view a card shows, tested in this order. A profile whose sign-in
 * status is not known (still asked for, or the keyring would not tell) never
 * shows the sign-in form: its credential may well be stored. Nor does one
 * whose usage the keyring keeps from being read: that is no failed sign-in.
 * A refresh that failed in a way that passes, while the last usage's
 * periods still run, leaves that usage on the card ("stale").
 */
export function cardView(data: Pick<
  ProviderCardData,
  | 'isAuthenticated'
  | 'isCheckingAuth'
  | 'keyringProblem'
  | 'hasProviderMeta'
  | 'isLoadingUsage'
  | 'usageData'
  | 'providerMeta'
  | 'isLoadingOrganizations'
  | 'organizations'
  | 'errorUsage'
  | 'errorOrganizations'
  | 'lastKnownSince'
>): CardView {
  const supportsOrganizations = data.providerMeta?.capabilities?.supports_organizations === true;
  if (!data.isAuthenticated) {
    if (data.keyringProblem) return 'keyring';
    return data.isCheckingAuth ? 'loading' : 'sign-in';
  }
  if (
    !data.hasProviderMeta ||
    (data.isLoadingUsage && !data.usageData) ||
    (supportsOrganizations && data.isLoadingOrganizations && data.organizations.length === 0)
  ) {
    return 'loading';
  }
  if (data.keyringProblem) return 'keyring';
  if (supportsOrganizations && data.errorOrganizations) return 'error';
  if (data.errorUsage) return data.lastKnownSince ? 'stale' : 'error';
  return 'normal';
}

/** The clock time of the last refresh, with seconds, in the language in use. */
export function lastRefreshedText(date: Date, translate: Translate, use24HourTime: boolean): string {
  return formatClockTime(date, translate, use24HourTime, { seconds: true });
}

/**
 * The line under a card's last known usage: when it came (`since`), and
 * after a failed refresh while the provider limits requests, is down or
 * cannot be reached, why and when the next try comes (while it is to come).
 */
export function lastKnownLine(
  since: number,
  slowDown: ProviderCardData['slowDown'],
  kind: string,
  translate: Translate,
  use24HourTime: boolean,
  now: number = Date.now(),
): string {
  const time = formatPastMoment(since, translate, use24HourTime, now);
  if (!slowDown) return translate('usageCard.staleAsOf', { time });
  const provider = providerDisplayName(kind);
  const parts = [
    translate('usageCard.lastKnownAsOf', { time }),
    slowDown.cause === 'rateLimited'
      ? translate('usageCard.rateLimited', { provider })
      : slowDown.cause === 'notAnswering'
        ? translate('usageCard.notAnswering', { provider })
        : translate('usageCard.noConnection'),
  ];
  if (slowDown.nextTryAt !== null && slowDown.nextTryAt > now) {
    parts.push(translate('usageCard.nextTry', { time: formatPastMoment(slowDown.nextTryAt, translate, use24HourTime, now) }));
  }
  return parts.join(' \u00b7 ');
}

/** The reset-credit badge text of an OpenAI card, or null without usable credits. */
export function resetCreditBadgeText(usage: UsageData | null, translate: Translate, now?: number): string | null {
  const credits = usage?.rate_limit_reset_credits;
  const count = credits?.available_count ?? 0;
  if (!credits || !(count > 0)) return null;
  const first = sortCreditsByExpiry(credits.credits ?? [])[0];
  if (!first) return translate('dashboard.resetCreditsAvailable', { count });
  return translate('dashboard.resetCreditsAvailableWithRemaining', {
    count,
    remaining: formatExpirationText(first.expires_at, { translate, now }),
  });
}

interface SignInControlsProps {
  profile: ProviderProfile;
  compact?: boolean;
  anthropic: ReturnType<typeof useAnthropicSignIn>;
  openai: ReturnType<typeof useOpenAiSignIn>;
  google: ReturnType<typeof useGoogleSignIn>;
  zai: ReturnType<typeof useZAiApiKey>;
}

function SignInControls({ profile, compact, anthropic, openai, google, zai }: SignInControlsProps) {
  const { t } = useTranslation();
  const [code, setCode] = useState('');
  const [apiKey, setApiKey] = useState('');
  const rowClass = `card-signin-row${compact ? ' card-signin-row-compact' : ''}`;

  // The rows with a field are forms: Enter in the field does what OK does.
  if (profile.kind === 'anthropic' && (anthropic.isWaitingCode || anthropic.isCompleting)) {
    return (
      <form
        className={rowClass}
        onSubmit={(event) => {
          event.preventDefault();
          if (!anthropic.isCompleting) void anthropic.completeAuth(profile.id, code);
        }}
      >
        <input
          className="card-input"
          type="text"
          placeholder="Code"
          value={code}
          onChange={(event) => setCode(event.target.value)}
        />
        <button type="submit" className="card-primary-button" disabled={anthropic.isCompleting}>
          {anthropic.isCompleting ? <SpinnerGlyph size={12} /> : 'OK'}
        </button>
      </form>
    );
  }
  if (profile.kind === 'z_ai') {
    const canSave = !zai.isSaving && apiKey.trim() !== '';
    return (
      <form
        className={rowClass}
        onSubmit={async (event) => {
          event.preventDefault();
          if (canSave && (await zai.saveApiKey(profile.id, apiKey))) setApiKey('');
        }}
      >
        <input
          className="card-input"
          type="password"
          placeholder={t('providerRegistry.zAiApiKeyPlaceholder')}
          value={apiKey}
          onChange={(event) => setApiKey(event.target.value)}
        />
        <button type="submit" className="card-primary-button" disabled={!canSave}>
          {zai.isSaving ? <SpinnerGlyph size={12} /> : 'OK'}
        </button>
      </form>
    );
  }
  const waiting = (profile.kind === 'openai' && openai.isPolling) || (profile.kind === 'google' && google.isPolling);
  const start = () => {
    if (profile.kind === 'openai') void openai.startAuth(profile.id);
    else if (profile.kind === 'google') void google.startAuth(profile.id);
    else void anthropic.startAuth(profile.id);
  };
  return (
    <div className={rowClass}>
      <button type="button" className="card-primary-button card-connect-button" disabled={waiting} onClick={start}>
        {waiting ? <SpinnerGlyph size={12} /> : <ExternalLinkGlyph size={12} />}
        <span>{t('providerRegistry.openaiAuthStart')}</span>
      </button>
    </div>
  );
}

interface NameChipProps {
  profile: ProviderProfile;
  /** The profile's name as the pages give it: its nickname, else `unnamed`. */
  name: string;
  /** Its name without a nickname, which the field offers as its placeholder. */
  unnamed: string;
  onSave: (text: string) => void;
}

function NameChip({ profile, name, unnamed, onSave }: NameChipProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');

  const finish = (save: boolean) => {
    setEditing(false);
    if (save) onSave(text.trim());
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      finish(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false);
    }
  };
  // Acting on the press: it comes before the field loses focus.
  const press = (save: boolean) => (event: MouseEvent) => {
    event.preventDefault();
    finish(save);
  };

  if (editing) {
    return (
      <div className="card-name-edit">
        <input
          className="card-input card-name-input"
          autoFocus
          placeholder={unnamed}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          onBlur={() => finish(false)}
        />
        <button type="button" className="card-icon-button" aria-label="OK" onMouseDown={press(true)}>
          <CheckGlyph size={12} />
        </button>
        <button type="button" className="card-icon-button" aria-label="Cancel" onMouseDown={press(false)}>
          <CrossGlyph size={12} />
        </button>
      </div>
    );
  }
  return (
    <div className="card-name">
      <span className="card-name-chip" title={name}>
        {name}
      </span>
      <button
        type="button"
        className="card-icon-button card-name-pencil"
        aria-label="Edit"
        onClick={() => {
          setText(profile.nickname ?? '');
          setEditing(true);
        }}
      >
        <PencilGlyph size={11} />
      </button>
    </div>
  );
}

export interface ProviderCardProps {
  providerProfile: ProviderProfile;
  /** Asks the dashboard to open the opencode export dialog for this profile. */
  onOpenExport?: (profile: ProviderProfile) => void;
  /** Asks the dashboard to open the usage history of this profile. */
  onOpenHistory?: (profile: ProviderProfile) => void;
}

/** One provider profile on the dashboard: sign-in, loading, error or its usage. */
export function ProviderCard({ providerProfile, onOpenExport, onOpenHistory }: ProviderCardProps) {
  const { t } = useTranslation();
  const translate: Translate = (key, values) => t(key, values ?? {});
  const data = useProviderCard(providerProfile);
  const { settings, toggleWidgetProviderProfileId, setProviderNickname, removeProviderProfile } = useSettingsContext();
  const { setProviderData, setHoveredProviderProfileId, integrationStatus } = useProviderDataContext();
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [ownExportOpen, setOwnExportOpen] = useState(false);
  const [ownHistoryOpen, setOwnHistoryOpen] = useState(false);
  const [isUnlocking, setIsUnlocking] = useState(false);
  const queryClient = useQueryClient();
  // Draws the card again when a Retry-After ends, so that Retry works again.
  const [, setRetryAfterEnded] = useState(0);
  const heldUntil = data.slowDown?.retryAfterUntil ?? null;
  useEffect(() => {
    if (heldUntil === null) return undefined;
    const left = heldUntil - Date.now();
    if (left <= 0) return undefined;
    const timer = setTimeout(() => setRetryAfterEnded((n) => n + 1), left + 50);
    return () => clearTimeout(timer);
  }, [heldUntil]);
  const profileId = providerProfile.id;
  const kind = providerProfile.kind;

  const onAuthSuccess = useCallback(async (id: string) => {
    try {
      await nativeApi.analyticsAddProvider(id);
    } catch (error) {
      frontendLog('error', 'Failed to send provider profile analytics', { error });
    }
  }, []);
  const anthropic = useAnthropicSignIn(onAuthSuccess);
  const openai = useOpenAiSignIn(onAuthSuccess);
  const google = useGoogleSignIn(onAuthSuccess);
  const zai = useZAiApiKey(onAuthSuccess);

  const { usageData } = data;
  useEffect(() => {
    setProviderData(profileId, usageData);
  }, [profileId, usageData, setProviderData]);

  const remove = async () => {
    let planType = usageData?.plan_type ?? null;
    if (!planType && data.isAuthenticated) {
      try {
        const usage = await nativeApi.getUsage(profileId, profileId);
        planType = usage?.plan_type ?? null;
      } catch (error) {
        frontendLog('error', 'Failed to load provider plan type before removal', { error });
      }
    }
    await removeProviderProfile(profileId, planType);
  };

  const refresh = () => {
    data.refreshUsage().catch(() => {
      // The error view shows the failure.
    });
  };

  const openExport = () => {
    if (onOpenExport) onOpenExport(providerProfile);
    else setOwnExportOpen(true);
  };

  const openHistory = () => {
    if (onOpenHistory) onOpenHistory(providerProfile);
    else setOwnHistoryOpen(true);
  };

  const view = cardView(data);
  const signInProps = { profile: providerProfile, anthropic, openai, google, zai };
  const removePopup = (
    <ConfirmPopup
      open={confirmRemove}
      title={t('providerRegistry.removeConfirmTitle')}
      body={t('providerRegistry.removeConfirmDescription')}
      confirmLabel={t('common.delete')}
      onConfirm={() => {
        setConfirmRemove(false);
        void remove();
      }}
      onOpenChange={setConfirmRemove}
      panelStyle={{ width: 320 }}
      confirmButtonStyle={{ backgroundColor: '#dc2626', color: '#fff' }}
    />
  );
  const removeButton = (
    <button
      type="button"
      className="card-remove-button"
      aria-label={t('providerRegistry.remove')}
      title={t('providerRegistry.remove')}
      onClick={() => setConfirmRemove(true)}
    >
      <BinGlyph size={13} />
    </button>
  );

  if (view === 'keyring') {
    const locked = data.keyringProblem === 'locked';
    // One keyring holds every profile's credential: once it opens, every
    // card asks again (sign-in statuses and the polls that failed).
    const unlock = async () => {
      setIsUnlocking(true);
      try {
        if (locked) await nativeApi.unlockKeyring();
      } catch (error) {
        frontendLog('error', 'Failed to unlock the keyring', { error });
      }
      try {
        await recheckAfterKeyringUnlock(queryClient);
      } finally {
        setIsUnlocking(false);
      }
    };
    return (
      <div className="provider-card provider-card-keyring" data-profile-id={profileId} data-view={view}>
        {removeButton}
        <div className="card-keyring-title">
          <WarningGlyph size={14} className="card-warning-glyph" />
          <span>{locked ? t('dashboard.keyringLocked') : t('dashboard.keyringUnreachable')}</span>
        </div>
        <div className="card-signin-row">
          <button
            type="button"
            className="card-primary-button card-keyring-button"
            disabled={isUnlocking}
            onClick={() => void unlock()}
          >
            {isUnlocking && <SpinnerGlyph size={12} />}
            <span>{locked ? t('dashboard.unlockKeyring') : t('dashboard.retryKeyring')}</span>
          </button>
        </div>
        {removePopup}
      </div>
    );
  }

  if (view === 'sign-in') {
    return (
      <div className="provider-card provider-card-signin" data-profile-id={profileId} data-view={view}>
        <button
          type="button"
          className="card-remove-button"
          aria-label={t('providerRegistry.remove')}
          title={t('providerRegistry.remove')}
          onClick={() => void remove()}
        >
          <BinGlyph size={13} />
        </button>
        <div className="card-signin-title">
          <WarningGlyph size={14} className="card-warning-glyph" />
          <span>{kind === 'openai' ? t('dashboard.openaiAuthRequired') : t('dashboard.authRequiredTitle')}</span>
          {kind === 'z_ai' && (
            <button
              type="button"
              className="card-link"
              onClick={() => {
                nativeApi.openExternalUrl(zAiApiKeyPageUrl()).catch((error: unknown) => {
                  frontendLog('error', 'Failed to open Z.ai API key page', { error });
                });
              }}
            >
              <span>{t('providerRegistry.zAiApiKeyLink')}</span>
              <ExternalLinkGlyph size={11} />
            </button>
          )}
        </div>
        <SignInControls {...signInProps} />
      </div>
    );
  }

  if (view === 'loading') {
    return (
      <div className="provider-card provider-card-loading" data-profile-id={profileId} data-view={view}>
        {removeButton}
        <SpinnerGlyph size={16} />
        <span className="card-loading-text">{t('dashboard.loading')}</span>
        {removePopup}
      </div>
    );
  }

  if (view === 'error') {
    return (
      <div className="provider-card provider-card-error" data-profile-id={profileId} data-view={view}>
        {removeButton}
        <div className="card-error-title">
          <WarningGlyph size={14} />
          <span>{t('dashboard.failedToLoad')}</span>
        </div>
        <div className="card-error-actions">
          <button
            type="button"
            className="card-icon-button card-retry-button"
            aria-label={t('refreshButton.refresh')}
            title={t('refreshButton.refresh')}
            disabled={data.isFetchingUsage}
            onClick={refresh}
          >
            <RefreshGlyph size={13} className={data.isFetchingUsage ? 'glyph-spin' : undefined} />
          </button>
          <SignInControls {...signInProps} compact />
        </div>
        {removePopup}
      </div>
    );
  }

  const use24HourTime = settings?.use24HourTime ?? false;
  const isPinned = (settings?.widgetProviderIds ?? []).includes(profileId);
  const plan = kind === 'z_ai' ? null : planBadgeText(kind, usageData?.plan_type);
  const creditBadge = kind === 'openai' ? resetCreditBadgeText(usageData, translate) : null;
  const credits = usageData?.rate_limit_reset_credits?.credits ?? [];
  const hasCredits = kind === 'openai' && credits.length > 0;
  const hasOpencode = (integrationStatus[profileId] ?? []).includes('opencode');
  const supportsOrganizations = data.providerMeta?.capabilities?.supports_organizations === true;
  const showOrganizations =
    supportsOrganizations && data.organizations.length > 0 && (kind !== 'anthropic' || !settings?.anthropicHideOrgSelector);
  const tiles = cardTiles(kind, usageData, settings?.openaiHideSparkUsage ?? false, translate);
  const lastKnownSince = data.lastKnownSince;
  // While the provider's Retry-After holds, a Retry click would be held back too.
  const retryAfterUntil = data.slowDown?.retryAfterUntil ?? null;
  const retryHeld = retryAfterUntil !== null && retryAfterUntil > Date.now();

  return (
    <div
      className={`provider-card provider-card-normal${lastKnownSince ? ' provider-card-last-known' : ''}`}
      data-profile-id={profileId}
      data-view={view}
      onMouseEnter={() => setHoveredProviderProfileId(profileId)}
      onMouseLeave={() => setHoveredProviderProfileId(null)}
    >
      <div className="card-header">
        <div className="card-header-left">
          <NameChip
            profile={providerProfile}
            name={profileDisplayName(providerProfile, settings?.providerProfiles ?? [], usageData?.accountEmail)}
            unnamed={profileDisplayName({ ...providerProfile, nickname: null }, settings?.providerProfiles ?? [], usageData?.accountEmail)}
            onSave={(text) => void setProviderNickname(profileId, text)}
          />
          {plan && <span className="card-badge card-badge-plan">{plan}</span>}
          {creditBadge && <span className="card-badge card-badge-credits">{creditBadge}</span>}
          {hasOpencode && (
            <span className="card-badge card-badge-opencode">
              <IntegrationIcon integration="opencode" size={10} />
              <span>{t('common.opencode')}</span>
            </span>
          )}
        </div>
        <div className="card-header-right">
          {data.lastRefreshed && (
            <span className="card-last-refreshed">
              <ClockGlyph size={11} />
              <span>{lastRefreshedText(data.lastRefreshed, translate, use24HourTime)}</span>
            </span>
          )}
          <CardMenu
            isPinned={isPinned}
            isRefreshing={data.isFetchingUsage}
            showReset={hasCredits}
            onTogglePin={() => void toggleWidgetProviderProfileId(profileId)}
            onRefresh={refresh}
            onReset={() => setResetOpen(true)}
            onExport={openExport}
            onHistory={openHistory}
            onRemove={() => setConfirmRemove(true)}
          />
        </div>
      </div>
      <div className="card-body">
        {showOrganizations && (
          <OrganizationSelector
            organizations={data.organizations}
            selectedOrganizationId={data.selectedOrganizationId}
            onSelect={data.setSelectedOrganizationId}
          />
        )}
        <div className={`card-tiles${tiles.length === 1 ? ' card-tiles-single' : ''}${lastKnownSince ? ' card-tiles-dimmed' : ''}`}>
          {tiles.map((tile) => (
            <UsageTile
              key={tile.id}
              title={tile.titleKey ? t(tile.titleKey) : tile.title ?? ''}
              usage={tile.usage}
              windowLengthMs={tile.lengthMs}
              spend={tile.spend}
              isLoading={data.isLoadingUsage && !usageData}
            />
          ))}
        </div>
        {lastKnownSince && (
          <div className="card-last-known" role="status">
            <div className="card-last-known-texts">
              <span className="card-last-known-as-of">
                {lastKnownLine(lastKnownSince.getTime(), view === 'stale' ? data.slowDown : null, kind, translate, use24HourTime)}
              </span>
              {view === 'stale' && data.errorUsage && !data.slowDown && (
                <span className="card-last-known-error">{data.errorUsage.message}</span>
              )}
            </div>
            {view === 'stale' && (
              <button
                type="button"
                className="card-icon-button card-retry-button"
                aria-label={t('refreshButton.refresh')}
                title={
                  retryHeld
                    ? t('usageCard.retryAt', { time: formatPastMoment(retryAfterUntil, translate, use24HourTime) })
                    : t('refreshButton.refresh')
                }
                disabled={data.isFetchingUsage || retryHeld}
                onClick={refresh}
              >
                <RefreshGlyph size={13} className={data.isFetchingUsage ? 'glyph-spin' : undefined} />
              </button>
            )}
          </div>
        )}
      </div>
      {removePopup}
      {kind === 'openai' && (
        <ResetCreditsDialog
          providerProfile={providerProfile}
          credits={credits}
          availableCount={usageData?.rate_limit_reset_credits?.available_count}
          open={resetOpen}
          onClose={() => setResetOpen(false)}
          refreshUsage={data.refreshUsage}
        />
      )}
      {!onOpenExport && (
        <OpencodeExportDialog providerProfile={providerProfile} open={ownExportOpen} onClose={() => setOwnExportOpen(false)} />
      )}
      {!onOpenHistory && ownHistoryOpen && <HistoryView providerProfile={providerProfile} onClose={() => setOwnHistoryOpen(false)} />}
    </div>
  );
}
