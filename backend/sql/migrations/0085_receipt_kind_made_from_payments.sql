-- A receipt is made from a recorded payment (the invoice detail and the payments tab), never from
-- the student file's generate dialog: that dialog has no payment to print, and the desktop host
-- does not fill the receipt's template. The kind gets a context of its own, which the dialog does
-- not offer; the receipts already made stay among the student's general documents.
alter table public.document_template_types drop constraint document_template_types_context_known;
alter table public.document_template_types
  add constraint document_template_types_context_known check (display_context in ('enrollment', 'student', 'payment'));
update public.document_template_types set display_context = 'payment' where name = 'payment_receipt';
