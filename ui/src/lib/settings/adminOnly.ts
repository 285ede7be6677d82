/**
 * What the settings pages say beside the values only the school's Admin (or a super administrator)
 * may change: the training limits, the CUI, the fiscal data of the e-Factura tab and its connection. Anyone else
 * sees them read-only with this line; the database refuses their change to anyone else too.
 */
export const ADMIN_ONLY_TEXTS = Object.freeze({
  trainingRules: 'Limitele ordinului de pregătire le poate schimba doar administratorul școlii (sau super administratorul).',
  cui: 'CUI-ul îl poate schimba doar administratorul școlii (sau super administratorul).',
  fiscal: 'Datele fiscale le poate schimba doar administratorul școlii (sau super administratorul).',
  efacturaConnection: 'Conectarea la e-Factura o face doar administratorul școlii (sau super administratorul).'
});
