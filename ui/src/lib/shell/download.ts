// Saving a file the page made in memory: a temporary link with a download name is clicked and
// taken away again. The web view takes its copy of the file on the click; the object address is
// given back on the next turn so that no engine loses the download to an early revocation.

/** Saves a blob under a file name through a temporary download link. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}
