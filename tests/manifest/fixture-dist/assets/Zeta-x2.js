export const z = 26;
