// Texts put into HTML the page writes itself (printed plans, reports): the
// characters that could open markup or leave an attribute become entities.

const REPLACEMENTS: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** The text of any value (null and undefined as empty), safe inside elements and quoted attributes. */
export const escapeHtml = (value: unknown): string => String(value ?? '').replace(/[&<>"']/g, (ch) => REPLACEMENTS[ch]);
