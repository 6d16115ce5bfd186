// Small building blocks of the settings sections.

import { useId, type ReactNode } from 'react';

export function SectionHeading({ children }: { children: ReactNode }) {
  return <h3 className="settings-heading">{children}</h3>;
}

export function SettingsGroup({ children, dimmed = false }: { children: ReactNode; dimmed?: boolean }) {
  return <div className={`settings-group${dimmed ? ' settings-group-dimmed' : ''}`}>{children}</div>;
}

interface SwitchRowProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** Names the row for tests and styles. */
  name?: string;
}

/** A labelled on/off switch. */
export function SwitchRow({ label, checked, onChange, disabled = false, name }: SwitchRowProps) {
  const id = useId();
  return (
    <div className="settings-row" data-setting={name}>
      <label className="settings-row-label" htmlFor={id}>
        {label}
      </label>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        disabled={disabled}
        className="settings-switch"
        onClick={() => onChange(!checked)}
      >
        <span className="settings-switch-thumb" aria-hidden="true" />
      </button>
    </div>
  );
}

/** A label on the left and a control on the right; `htmlFor` ties the label to the control. */
export function ControlRow({ label, htmlFor, children, name }: { label: ReactNode; htmlFor?: string; children: ReactNode; name?: string }) {
  return (
    <div className="settings-row" data-setting={name}>
      <label className="settings-row-label" htmlFor={htmlFor}>
        {label}
      </label>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}
