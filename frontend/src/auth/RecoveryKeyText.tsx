/**
 * A recovery key as its groups: each group with its hyphen is one unbreakable
 * box, so a narrow line wraps only between groups and never inside one; the
 * text (selection, copy) stays the key exactly as generated.
 */
export function RecoveryKeyText({ value, className = '' }: { value: string; className?: string }) {
  const groups = value.split('-');
  return (
    <code className={`select-all font-mono ${className}`} data-testid="recovery-key" data-groups={groups.length}>
      {groups.map((group, i) => (
        <span key={i} className="inline-block whitespace-nowrap" data-testid="recovery-key-group">
          {i < groups.length - 1 ? `${group}-` : group}
        </span>
      ))}
    </code>
  );
}
