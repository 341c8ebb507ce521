import { Component, type ErrorInfo, type ReactNode } from 'react';
import { log } from '../lib/logger';
import { shownLanguage } from '../i18n/language';

// The card carries its own texts: it must show even when the text library
// or whatever else below it is broken.
const TEXTS = {
  de: {
    title: 'Ein unerwarteter Fehler ist aufgetreten',
    unknown: 'Unbekannter Fehler',
    copy: 'Klicken zum Kopieren',
    retry: 'Erneut versuchen',
  },
  en: {
    title: 'An unexpected error occurred',
    unknown: 'Unknown error',
    copy: 'Click to copy',
    retry: 'Try again',
  },
};

// The language the page was last shown in.
const cardTexts = () => (shownLanguage() === 'en' ? TEXTS.en : TEXTS.de);

interface Props {
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    log.error('ErrorBoundary', error, info.componentStack ?? '');
  }

  private retry = () => this.setState({ error: null, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    const texts = cardTexts();
    const error = this.state.error;
    const message = (error instanceof Error ? error.message : undefined) || texts.unknown;
    const copy = () => {
      navigator.clipboard.writeText(message.slice(0, 200)).catch((failure) => {
        log.error('copy error to clipboard', failure);
      });
    };
    return (
      <div className="flex h-screen items-center justify-center bg-bg p-6" data-screen="error-boundary">
        <div className="w-full max-w-lg rounded-xl border border-line bg-surface p-6 text-fg shadow-lg">
          <h1 className="text-lg font-semibold">{texts.title}</h1>
          <pre
            className="mt-3 max-h-48 cursor-pointer overflow-auto whitespace-pre-wrap break-words rounded-lg bg-bg p-3 font-mono text-xs text-muted"
            title={texts.copy}
            onClick={copy}
          >
            {message}
          </pre>
          <button
            type="button"
            onClick={this.retry}
            className="mt-4 min-h-[44px] rounded-lg bg-accent px-4 text-sm font-medium text-white hover:bg-accent-hover"
          >
            {texts.retry}
          </button>
        </div>
      </div>
    );
  }
}
