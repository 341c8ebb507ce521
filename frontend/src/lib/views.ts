export const VIEW_KEYS = [
  'empty', 'tenant', 'tickets', 'calendar', 'trash', 'settings', 'import', 'activity', 'insights', 'handbook',
] as const;

export type ViewKey = (typeof VIEW_KEYS)[number];

export const isViewKey = (value: unknown): value is ViewKey =>
  typeof value === 'string' && (VIEW_KEYS as readonly string[]).includes(value);

/** Title keys of the views shown in the main area. */
export const VIEW_TITLES: Record<ViewKey, string> = {
  empty: 'dashboard.title',
  tenant: 'tenants.title',
  tickets: 'tickets.title',
  calendar: 'calendar.title',
  trash: 'trash.title',
  settings: 'settings.title',
  import: 'common.import',
  activity: 'activity.title',
  insights: 'insights.title',
  handbook: 'handbook.title',
};
