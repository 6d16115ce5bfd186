// Thin line glyphs drawn in the current text colour.

import type { ReactNode, SVGProps } from 'react';
import './components.css';

export interface GlyphProps extends Omit<SVGProps<SVGSVGElement>, 'children'> {
  size?: number;
}

function Glyph({ size = 14, children, ...rest }: GlyphProps & { children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const BinGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14M10 11v6M14 11v6" />
  </Glyph>
);
export const WarningGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0zM12 9v4M12 17h.01" />
  </Glyph>
);
export const ExternalLinkGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M15 3h6v6M10 14 21 3M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
  </Glyph>
);
export const SpinnerGlyph = ({ className, ...p }: GlyphProps) => (
  <Glyph className={`glyph-spin${className ? ` ${className}` : ''}`} {...p}>
    <path d="M21 12a9 9 0 1 1-6.2-8.6" />
  </Glyph>
);
export const RefreshGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M21 12a9 9 0 0 1-15.5 6.3L3 16M3 12a9 9 0 0 1 15.5-6.3L21 8M21 3v5h-5M3 21v-5h5" />
  </Glyph>
);
export const ClockGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </Glyph>
);
export const MenuGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M4 6h16M4 12h16M4 18h16" />
  </Glyph>
);
export const PinGlyph = ({ filled, ...p }: GlyphProps & { filled?: boolean }) => (
  <Glyph {...p}>
    <path d="M12 17v5M9 3h6l-1 7 4 3v2H6v-2l4-3z" fill={filled ? 'currentColor' : 'none'} />
  </Glyph>
);
export const PinOffGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M12 17v5M9 3h6l-1 7 4 3v2H6v-2l4-3zM3 3l18 18" />
  </Glyph>
);
export const SettingsGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </Glyph>
);
export const MinimizeGlyph = (p: GlyphProps) => (
  <Glyph strokeWidth={1} {...p}>
    <path d="M6 12h12" />
  </Glyph>
);
export const MaximizeGlyph = (p: GlyphProps) => (
  <Glyph strokeWidth={1} {...p}>
    <rect x="6" y="6" width="12" height="12" />
  </Glyph>
);
export const CloseGlyph = (p: GlyphProps) => (
  <Glyph strokeWidth={1} {...p}>
    <path d="M6 6l12 12M18 6 6 18" />
  </Glyph>
);
export const PencilGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />
  </Glyph>
);
export const CheckGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M20 6 9 17l-5-5" />
  </Glyph>
);
export const CrossGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M18 6 6 18M6 6l12 12" />
  </Glyph>
);
export const BuildingGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M4 21V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v17M16 9h3a1 1 0 0 1 1 1v11M2 21h20M8 7h4M8 11h4M8 15h4" />
  </Glyph>
);
export const ChevronUpGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="m18 15-6-6-6 6" />
  </Glyph>
);
export const ChevronDownGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="m6 9 6 6 6-6" />
  </Glyph>
);
export const ShareGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M4 12v8a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-8M16 6l-4-4-4 4M12 2v13" />
  </Glyph>
);
export const FileGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8zM14 2v6h6" />
  </Glyph>
);
export const ArrowRightGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M5 12h14M13 6l6 6-6 6" />
  </Glyph>
);
export const ResetGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5" />
  </Glyph>
);
