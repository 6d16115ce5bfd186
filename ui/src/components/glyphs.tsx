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
export const SlidersGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6" />
  </Glyph>
);
export const PaletteGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M12 22a10 10 0 1 1 10-10c0 2.8-2.2 4-4 4h-2.5a1.5 1.5 0 0 0-1 2.6A1.5 1.5 0 0 1 12 22z" />
    <circle cx="7.5" cy="10.5" r="1" />
    <circle cx="12" cy="7" r="1" />
    <circle cx="16.5" cy="10.5" r="1" />
  </Glyph>
);
export const WidgetGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <rect x="3" y="7" width="18" height="10" rx="2" />
    <path d="M7 12h4M14 12h3" />
  </Glyph>
);
export const BellGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9M10.3 21a1.94 1.94 0 0 0 3.4 0" />
  </Glyph>
);
export const ArchiveGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M21 8v13H3V8M1 3h22v5H1zM10 12h4" />
  </Glyph>
);
export const BugGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M8 2l1.9 1.9M16 2l-1.9 1.9M9 7.1V6a3 3 0 1 1 6 0v1.1M12 20v-9M6.5 9.5A6 6 0 0 0 6 12v3a6 6 0 0 0 12 0v-3a6 6 0 0 0-.5-2.5zM6 13H2M22 13h-4M3 21c0-2.1 1.7-3.9 3.8-4M21 21c0-2.1-1.7-3.9-3.8-4M3 5c0 2.1 1.6 3.8 3.7 4M21 5c0 2.1-1.6 3.8-3.7 4" />
  </Glyph>
);
export const CloudGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M17.5 19H9a7 7 0 1 1 6.7-9h1.8a4.5 4.5 0 1 1 0 9z" />
  </Glyph>
);
export const DownloadGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4M7 10l5 5 5-5M12 15V3" />
  </Glyph>
);
export const ChartGlyph = (p: GlyphProps) => (
  <Glyph {...p}>
    <path d="M3 3v18h18M7 15l4-5 3 3 5-7" />
  </Glyph>
);
