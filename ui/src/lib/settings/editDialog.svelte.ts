/** The editing dialog of a settings page: whether it is open, the row edited (null for a new one),
 *  its error line and whether it is saving. It does not close while saving. */
export class EditDialog<R> {
  open = $state(false);
  editing = $state.raw<R | null>(null);
  error = $state('');
  saving = $state(false);

  show(row: R | null) {
    this.editing = row;
    this.error = '';
    this.open = true;
  }

  close() {
    if (this.saving) return;
    this.open = false;
    this.editing = null;
  }
}
