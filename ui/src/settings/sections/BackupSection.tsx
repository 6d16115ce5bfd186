import type { Dispatch, SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { useSettingsContext } from '../../frame/SettingsProvider';
import { DriveBackupPanel } from '../backup/DriveBackupPanel';
import { FileBackupPanel, type FileBackupState } from '../backup/FileBackupPanel';
import { SectionHeading } from '../controls';
import { UsageHistoryPanel } from './UsageHistoryPanel';

interface BackupSectionProps {
  fileBackup: FileBackupState;
  setFileBackup: Dispatch<SetStateAction<FileBackupState>>;
}

export function BackupSection({ fileBackup, setFileBackup }: BackupSectionProps) {
  const { t } = useTranslation();
  const { settings } = useSettingsContext();
  return (
    <>
      <SectionHeading>{t('settings.backup')}</SectionHeading>
      <p className="settings-backup-description">{t('settings.backupDescription')}</p>
      <p className="settings-backup-description settings-backup-history-note">{t('settings.backupHistoryNote')}</p>
      <DriveBackupPanel use24HourTime={settings?.use24HourTime ?? false} />
      <FileBackupPanel state={fileBackup} setState={setFileBackup} />
      <UsageHistoryPanel />
    </>
  );
}
