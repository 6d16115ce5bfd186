import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Translation } from 'react-i18next';
import { frontendLog } from '../lib/frontendLog';
import { WarningGlyph } from './glyphs';
import './components.css';

interface ErrorBoundaryState {
  failed: boolean;
}

/** Catches a failing subtree, logs it and shows an error box in its place until the page is reloaded. */
export class ErrorBoundary extends Component<{ children?: ReactNode }, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): ErrorBoundaryState {
    return { failed: true };
  }

  override componentDidCatch(error: Error, errorInfo: ErrorInfo): void {
    frontendLog('error', 'ErrorBoundary caught error', { error, errorInfo: errorInfo.componentStack ?? '' });
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <Translation>
        {(t) => (
          <div className="error-boundary" role="alert">
            <WarningGlyph size={20} className="error-boundary-glyph" />
            <div className="error-boundary-title">{t('error.title')}</div>
            <div className="error-boundary-subtitle">{t('error.subtitle')}</div>
          </div>
        )}
      </Translation>
    );
  }
}
