// Loaded on demand, so the build has more than one script module.
export const version = "2610.1.0";
