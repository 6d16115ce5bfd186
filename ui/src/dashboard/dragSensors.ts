// How a drag starts on the dashboard: a held press (200 ms, at most 5 px of
// movement) or the keyboard, never from a text field.

import {
  closestCorners,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  type CollisionDetection,
  type KeyboardSensorOptions,
  type Modifier,
  type PointerActivationConstraint,
} from '@dnd-kit/core';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

export const DRAG_ACTIVATION: PointerActivationConstraint = { delay: 200, tolerance: 5 };

/** Key presses in fields belong to the field. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select')) return true;
  const editable = target.closest('[contenteditable]');
  return editable instanceof HTMLElement && editable.isContentEditable;
}

const keyboardActivator = KeyboardSensor.activators[0];

export class DashboardKeyboardSensor extends KeyboardSensor {
  static override activators = [
    {
      eventName: 'onKeyDown' as const,
      handler: (event: ReactKeyboardEvent, options: KeyboardSensorOptions, context: { active: unknown }) => {
        if (isEditableTarget(event.nativeEvent.target)) return false;
        return (keyboardActivator.handler as (e: ReactKeyboardEvent, o: KeyboardSensorOptions, c: unknown) => boolean)(
          event,
          options,
          context,
        );
      },
    },
  ];
}

export { PointerSensor as DashboardPointerSensor };

/** Every drag moves vertically only. */
export const verticalOnly: Modifier = ({ transform }) => ({ ...transform, x: 0 });

/**
 * Only targets of the dragged element's own type count. With a pointer: the
 * targets under it, nearest corners first; from the keyboard: the nearest corners.
 */
export const sameTypeCollisions: CollisionDetection = (args) => {
  const type = args.active.data.current?.type;
  const droppableContainers = args.droppableContainers.filter((container) => container.data.current?.type === type);
  const filtered = { ...args, droppableContainers };
  return args.pointerCoordinates ? pointerWithin(filtered) : closestCorners(filtered);
};
