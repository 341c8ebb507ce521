// The record kit: what every record view of the page is made from. The cards
// and dialogs of the workspace's records (credentials, licences, contracts,
// infrastructure, with the classification of four of them) and the register views (the SLA, governance, change,
// vulnerability, disaster-recovery and security registers) take their pieces
// from here.

export { CardActions, RecordCard, RecordList, StatusCard, StatusIcon, statusSymbol, useShownSecret, useTimedFlag, type RecordCardProps, type RecordPanelProps, type VersionTarget } from './RecordCard';
export { Field, NotesField, RecordDialog, RequiredField, TextField, inputClass, useRecordDialog, useRecordEditor, type RecordDialogProps, type RecordDialogState, type RecordEditorProps, type RecordEditorSpec } from './RecordDialog';
export { CostFields, useCostText } from './cost';
export { CLASSIFICATION_LEVELS, ClassificationLabel, ClassifyControls, levelLook, levelName, useClassification, useClassificationStore, type ClassifiedRecord, type ClassifiedType } from './classify';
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
  buttonClass,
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
  useDetailRead,
  useRegisterList,
  warnReadFailure,
  type RegisterFormProps,
  type RegisterFrameProps,
  type RegisterHeadingProps,
  type RegisterList,
} from './register-view';
export { useOnChange, useRegisterEditor, type RegisterEditorRules, type RegisterMode } from './register-editor';
export {
  ActionDialog,
  Card,
  Choice,
  DateInput,
  DeleteButton,
  ExpandToggle,
  ExpandableRow,
  Labelled,
  RowAction,
  RowActions,
  RunButton,
  SubTabs,
  Tag,
  Td,
  TenantChoice,
  TextArea,
  TextInput,
  Th,
  TintText,
  cellClass,
  filterClass,
  type ActionDialogProps,
} from './register-parts';
