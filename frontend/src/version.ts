// The front end's own version, shown as "v" + version; independent of the
// package version of the application.
export const APP_VERSION = '0.11.0';
