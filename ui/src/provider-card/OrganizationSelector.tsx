import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { BuildingGlyph, CheckGlyph, ChevronDownGlyph } from '../components/glyphs';
import type { OrganizationOption } from '../lib/types';

export interface OrganizationSelectorProps {
  organizations: readonly OrganizationOption[];
  selectedOrganizationId: string | null;
  onSelect: (id: string) => void;
}

/** A compact drop-down of the profile's organizations. */
export function OrganizationSelector({ organizations, selectedOrganizationId, onSelect }: OrganizationSelectorProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const selected = organizations.find((organization) => organization.id === selectedOrganizationId);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  return (
    <div className="org-selector" ref={rootRef}>
      <BuildingGlyph size={12} className="org-selector-glyph" />
      <button
        type="button"
        className="org-selector-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="org-selector-value">{selected ? selected.name : t('orgSelector.selectOrganization')}</span>
        <ChevronDownGlyph size={12} />
      </button>
      {open && (
        <ul className="org-selector-list" role="listbox">
          {organizations.map((organization) => {
            const isSelected = organization.id === selectedOrganizationId;
            return (
              <li
                key={organization.id}
                role="option"
                aria-selected={isSelected}
                className="org-selector-option"
                onClick={() => {
                  onSelect(organization.id);
                  setOpen(false);
                }}
              >
                <span className="org-selector-check">{isSelected && <CheckGlyph size={12} />}</span>
                <span>{organization.name}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
