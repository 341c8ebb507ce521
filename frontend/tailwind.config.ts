import type { Config } from 'tailwindcss';

// Surfaces, text, borders and states always come from the theme variables of
// the style sheet, so a class on the document element re-colours every view.
// The utility `dark:` variants keep following the operating system's colour
// scheme (the default media strategy), independent of the `dark` class.
const themed = (name: string) => `var(--color-${name})`;

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        bg: themed('bg'),
        surface: themed('surface'),
        sidebar: themed('sidebar'),
        fg: themed('text'),
        muted: themed('text-muted'),
        line: themed('border'),
        accent: {
          DEFAULT: themed('accent'),
          hover: themed('accent-hover'),
          light: themed('accent-light'),
        },
        success: themed('success'),
        warning: themed('warning'),
        error: themed('error'),
        info: themed('info'),
      },
      borderColor: {
        DEFAULT: themed('border'),
      },
      fontFamily: {
        sans: ['system-ui', '-apple-system', 'Segoe UI', 'Roboto', 'sans-serif'],
      },
    },
  },
  plugins: [],
} satisfies Config;
