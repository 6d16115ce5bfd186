/**
 * One language's texts: the whole dotted key (for example
 * "dashboard.exportAuth.current") maps to its text. Keys are flat, so a key
 * may also be the beginning of another one ("dashboard.exportAuth").
 */
export type TranslationTable = Readonly<Record<string, string>>;

/** A translate function: the text of a key with its {{placeholders}} filled. */
export type Translate = (key: string, values?: Record<string, unknown>) => string;
