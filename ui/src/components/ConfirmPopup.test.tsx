import { act, fireEvent, render, screen } from '@testing-library/react';
import { useLayoutEffect, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CONFIRM_POPUP_INITIAL_FOCUS_ATTRIBUTE, ConfirmPopup } from './ConfirmPopup';

function Harness({ onConfirm, withField = false, onOuterKey = vi.fn(), onOuterPointer = vi.fn() }: { onConfirm?: () => void; withField?: boolean; onOuterKey?: () => void; onOuterPointer?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div onKeyDown={onOuterKey} onPointerDown={onOuterPointer}>
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      <ConfirmPopup
        open={open}
        title="Title"
        body={withField ? <input aria-label="field" {...{ [CONFIRM_POPUP_INITIAL_FOCUS_ATTRIBUTE]: '' }} /> : 'Body'}
        confirmLabel="Confirm"
        onConfirm={onConfirm}
        onOpenChange={setOpen}
      />
    </div>
  );
}

async function openPopup() {
  const opener = screen.getByRole('button', { name: 'open' });
  opener.focus();
  fireEvent.click(opener);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
  return opener;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('ConfirmPopup', () => {
  it('renders nothing while closed and a modal dialog on the body while open', async () => {
    const { container } = render(<Harness onConfirm={() => {}} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    await openPopup();
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(container.contains(dialog)).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Confirm' }));
  });

  it('focuses the marked element first and gives focus back on closing', async () => {
    render(<Harness onConfirm={() => {}} withField />);
    const opener = await openPopup();
    expect(document.activeElement).toBe(screen.getByLabelText('field'));
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('Escape closes only the popup: later key handlers do not see it', async () => {
    const laterHandler = vi.fn();
    render(<Harness onConfirm={() => {}} />);
    await openPopup();
    document.addEventListener('keydown', laterHandler);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    document.removeEventListener('keydown', laterHandler);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(laterHandler).not.toHaveBeenCalled();
  });

  it('takes Escape from the commit that shows it, before any effect has run', () => {
    // The earliest moment a key can come: a later sibling's layout effect runs
    // in the same commit, before the page is painted and before any useEffect.
    const onOpenChange = vi.fn();
    const layerUnderneath = vi.fn();
    function EscapeOnFirstPaint() {
      useLayoutEffect(() => {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      }, []);
      return null;
    }
    window.addEventListener('keydown', layerUnderneath);
    try {
      render(
        <>
          <ConfirmPopup open title="Title" body="Body" onOpenChange={onOpenChange} />
          <EscapeOnFirstPaint />
        </>,
      );
    } finally {
      window.removeEventListener('keydown', layerUnderneath);
    }
    expect(onOpenChange.mock.calls).toEqual([[false]]);
    expect(layerUnderneath).not.toHaveBeenCalled();
  });

  it('closes on a click on the dimmed area, not on one inside the panel', async () => {
    render(<Harness onConfirm={() => {}} />);
    await openPopup();
    fireEvent.click(screen.getByText('Body'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.click(document.querySelector('.confirm-popup-overlay') as Element);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps pointer presses and keys away from the page underneath', async () => {
    const onOuterKey = vi.fn();
    const onOuterPointer = vi.fn();
    render(<Harness onConfirm={() => {}} onOuterKey={onOuterKey} onOuterPointer={onOuterPointer} />);
    await openPopup();
    fireEvent.pointerDown(screen.getByText('Body'));
    fireEvent.pointerDown(document.querySelector('.confirm-popup-overlay') as Element);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Confirm' }), { key: ' ' });
    expect(onOuterPointer).not.toHaveBeenCalled();
    expect(onOuterKey).not.toHaveBeenCalled();
  });

  it('shows the confirm button only with both a label and an action, disabled while confirming', () => {
    const { rerender } = render(<ConfirmPopup open title="t" body="b" onOpenChange={() => {}} confirmLabel="Go" />);
    expect(screen.queryByRole('button')).toBeNull();
    const onConfirm = vi.fn();
    rerender(<ConfirmPopup open title="t" body="b" onOpenChange={() => {}} confirmLabel="Go" onConfirm={onConfirm} isConfirming />);
    expect((screen.getByRole('button', { name: 'Go' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<ConfirmPopup open title="t" body="b" onOpenChange={() => {}} confirmLabel="Go" onConfirm={onConfirm} />);
    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});
