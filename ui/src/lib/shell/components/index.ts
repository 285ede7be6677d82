export { default as DatePicker } from './DatePicker.svelte';
export { default as ExpiryBadge } from './ExpiryBadge.svelte';
export { default as FilterPanel } from './FilterPanel.svelte';
export { default as NumberInput } from './NumberInput.svelte';
export { default as PhoneInput } from './PhoneInput.svelte';
export { default as SectionCard } from './SectionCard.svelte';
export { default as Skeleton } from './Skeleton.svelte';
export { default as StatusBadge } from './StatusBadge.svelte';
