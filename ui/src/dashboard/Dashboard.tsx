import {
  DndContext,
  DragOverlay,
  MeasuringStrategy,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { OpencodeExportDialog } from '../dialogs/OpencodeExportDialog';
import { HistoryView } from '../history/HistoryView';
import { useProviderDataContext } from '../frame/ProviderDataProvider';
import { useSettingsContext } from '../frame/SettingsProvider';
import type { ProviderProfile } from '../lib/types';
import { ProviderCard } from '../provider-card/ProviderCard';
import { ProviderIcon, providerDisplayName } from '../usage';
import { DashboardKeyboardSensor, DashboardPointerSensor, DRAG_ACTIVATION, sameTypeCollisions, verticalOnly } from './dragSensors';
import { EmptyState } from './EmptyState';
import { groupDragId, groupProfiles, itemDragId, listAfterDrop, type DragData, type ProviderGroup } from './reorder';
import { ResetTimeline } from './ResetTimeline';
import './dashboard.css';

type ActiveDrag = { id: string; data: DragData } | null;

function GroupHeader({ kind, iconSize = 16 }: { kind: string; iconSize?: number }) {
  return (
    <>
      <ProviderIcon provider={kind} size={iconSize} />
      <span className="dashboard-group-name">{providerDisplayName(kind)}</span>
    </>
  );
}

interface SortableCardProps {
  profile: ProviderProfile;
  onOpenExport: (profile: ProviderProfile) => void;
  onOpenHistory: (profile: ProviderProfile) => void;
}

function SortableCard({ profile, onOpenExport, onOpenHistory }: SortableCardProps) {
  const data: DragData = { type: 'item', providerProfile: profile };
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: itemDragId(profile.id), data });
  return (
    <div
      ref={setNodeRef}
      className={`dashboard-card-slot${isDragging ? ' dashboard-dragging' : ''}`}
      data-drag-id={itemDragId(profile.id)}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      {...attributes}
      {...listeners}
    >
      <ProviderCard providerProfile={profile} onOpenExport={onOpenExport} onOpenHistory={onOpenHistory} />
    </div>
  );
}

function SortableGroup({ group, children }: { group: ProviderGroup; children: ReactNode }) {
  const data: DragData = { type: 'group', providerKind: group.providerKind };
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: groupDragId(group.providerKind),
    data,
  });
  return (
    <section
      ref={setNodeRef}
      className={`dashboard-group${isDragging ? ' dashboard-dragging' : ''}`}
      data-drag-id={groupDragId(group.providerKind)}
      data-provider-kind={group.providerKind}
      style={{ transform: CSS.Translate.toString(transform), transition }}
    >
      <div ref={setActivatorNodeRef} className="dashboard-group-header" {...attributes} {...listeners}>
        <GroupHeader kind={group.providerKind} />
      </div>
      {children}
    </section>
  );
}

function DragPreview({ active, groups }: { active: ActiveDrag; groups: ProviderGroup[] }) {
  if (!active) return null;
  if (active.data.type === 'item') {
    return (
      <div className="drag-overlay-card">
        <ProviderCard providerProfile={active.data.providerProfile} />
      </div>
    );
  }
  const kind = active.data.providerKind;
  const group = groups.find((entry) => entry.providerKind === kind);
  return (
    <div className="drag-overlay-group">
      <div className="dashboard-group-header">
        <GroupHeader kind={kind} iconSize={14} />
      </div>
      <div className="dashboard-group-cards">
        {group?.providerProfiles.map((profile) => <ProviderCard key={profile.id} providerProfile={profile} />)}
      </div>
    </div>
  );
}

function DashboardContent({ onOpenBackupSettings }: { onOpenBackupSettings: () => void }) {
  const { settings, updateSettings } = useSettingsContext();
  const { providerDataMap, clearProviderData } = useProviderDataContext();
  const storedProfiles = settings?.providerProfiles;
  const [profiles, setProfiles] = useState<ProviderProfile[]>(storedProfiles ?? []);
  const [active, setActive] = useState<ActiveDrag>(null);
  const [exportProfile, setExportProfile] = useState<ProviderProfile | null>(null);
  const [historyProfile, setHistoryProfile] = useState<ProviderProfile | null>(null);

  // The settings' list replaces the local one whenever it changes.
  useEffect(() => {
    setProfiles(storedProfiles ?? []);
  }, [storedProfiles]);

  // Published data of profiles that are gone is dropped.
  useEffect(() => {
    const ids = new Set(profiles.map((profile) => profile.id));
    for (const id of Object.keys(providerDataMap)) {
      if (!ids.has(id)) clearProviderData(id);
    }
  }, [profiles, providerDataMap, clearProviderData]);

  const groups = useMemo(() => groupProfiles(profiles), [profiles]);

  const sensors = useSensors(
    useSensor(DashboardPointerSensor, { activationConstraint: DRAG_ACTIVATION }),
    useSensor(DashboardKeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const onDragStart = (event: DragStartEvent) => {
    const data = event.active.data.current as DragData | undefined;
    setActive(data ? { id: String(event.active.id), data } : null);
  };

  const onDragEnd = (event: DragEndEvent) => {
    setActive(null);
    const { active: dragged, over } = event;
    if (!over || over.id === dragged.id) return;
    const next = listAfterDrop(profiles, dragged.data.current as DragData | undefined, over.data.current as DragData | undefined);
    if (!next) return;
    setProfiles(next);
    void updateSettings((current) => ({ ...current, providerProfiles: next }));
  };

  if (settings && (settings.providerProfiles ?? []).length === 0) {
    return (
      <div className="dashboard">
        <EmptyState onOpenBackupSettings={onOpenBackupSettings} />
      </div>
    );
  }

  return (
    <div className="dashboard" onDragStart={(event) => event.preventDefault()}>
      {settings?.mainWindowTimelineVisible && <ResetTimeline profiles={profiles} />}
      <DndContext
        sensors={sensors}
        collisionDetection={sameTypeCollisions}
        modifiers={[verticalOnly]}
        measuring={{ droppable: { strategy: MeasuringStrategy.Always } }}
        onDragStart={onDragStart}
        onDragEnd={onDragEnd}
        onDragCancel={() => setActive(null)}
      >
        <SortableContext items={groups.map((group) => groupDragId(group.providerKind))} strategy={verticalListSortingStrategy}>
          <div className="dashboard-groups">
            {groups.map((group) => (
              <SortableGroup key={group.providerKind} group={group}>
                <SortableContext items={group.providerProfiles.map((profile) => itemDragId(profile.id))} strategy={verticalListSortingStrategy}>
                  <div className="dashboard-group-cards">
                    {group.providerProfiles.map((profile) => (
                      <SortableCard key={profile.id} profile={profile} onOpenExport={setExportProfile} onOpenHistory={setHistoryProfile} />
                    ))}
                  </div>
                </SortableContext>
              </SortableGroup>
            ))}
          </div>
        </SortableContext>
        <DragOverlay>
          <DragPreview active={active} groups={groups} />
        </DragOverlay>
      </DndContext>
      {exportProfile && (
        <OpencodeExportDialog providerProfile={exportProfile} open onClose={() => setExportProfile(null)} />
      )}
      {historyProfile && <HistoryView providerProfile={historyProfile} onClose={() => setHistoryProfile(null)} />}
    </div>
  );
}

/** The main window's page under the title bar: timeline and the profiles grouped by kind, or the empty state. */
export function Dashboard({ onOpenBackupSettings }: { onOpenBackupSettings: () => void }) {
  return (
    <ErrorBoundary>
      <DashboardContent onOpenBackupSettings={onOpenBackupSettings} />
    </ErrorBoundary>
  );
}
