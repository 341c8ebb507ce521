/** The on/off control of the preference rows: a switch button with its state. */
export function SettingSwitch({ checked, onToggle, label }: { checked: boolean; onToggle: () => void; label?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={onToggle}
      className={`relative inline-flex h-6 w-12 shrink-0 items-center rounded-full border transition-colors ${
        checked ? 'border-accent bg-accent' : 'border-line bg-sidebar'
      }`}
    >
      <span
        aria-hidden="true"
        className={`absolute left-1.5 text-[9px] font-semibold text-white transition-opacity ${checked ? 'opacity-100' : 'opacity-0'}`}
      >
        ON
      </span>
      <span
        aria-hidden="true"
        className={`absolute right-1 text-[9px] font-semibold text-muted transition-opacity ${checked ? 'opacity-0' : 'opacity-100'}`}
      >
        OFF
      </span>
      <span
        aria-hidden="true"
        className={`absolute top-0.5 h-[18px] w-[18px] rounded-full bg-white shadow transition-transform ${
          checked ? 'translate-x-[26px]' : 'translate-x-0.5'
        }`}
      />
    </button>
  );
}
