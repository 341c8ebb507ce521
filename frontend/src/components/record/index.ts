// The record kit: what every record view of the page is made from. The cards
// and dialogs of the workspace's records (credentials, licences, contracts,
// infrastructure) and the register views (the SLA view and those to come)
// take their pieces from here.

export { CardActions, RecordCard, RecordList, StatusCard, StatusIcon, statusSymbol, useShownSecret, useTimedFlag, type RecordCardProps, type RecordPanelProps } from './RecordCard';
export { Field, NotesField, RecordDialog, RequiredField, TextField, inputClass, useRecordDialog, useRecordEditor, type RecordDialogProps, type RecordDialogState, type RecordEditorProps, type RecordEditorSpec } from './RecordDialog';
export { CostFields, useCostText } from './cost';
export { DeleteConfirm } from './DeleteConfirm';
export { VIRTUAL_FROM, VirtualChildren, VirtualList, VirtualTableBody, revealRecord, scrollParentOf, useFilteredItems, type LaneRule, type VirtualChildrenProps, type VirtualListProps } from './virtual-list';
export { STATUS, changedText, costText, fieldText, isAlarming, putChangedTexts, putNumber, putTexts, putVersion, statusOf, type Status } from './rules';
export {
  RegisterAddButton,
  RegisterDeleteConfirm,
  RegisterEmpty,
  RegisterForm,
  RegisterFrame,
  RegisterHeading,
  RegisterLoading,
  RegisterSearch,
  errorText,
  fieldLabel,
  filterRegister,
  formatRegisterDate,
  formatRegisterDateTime,
  hasText,
  runRegisterChange,
  toastQueued,
  toastSaved,
  toastReadFailure,
  useRegisterList,
  type RegisterFormProps,
  type RegisterFrameProps,
  type RegisterHeadingProps,
  type RegisterList,
} from './register-view';
