// The wording of the two pages over `instructors`: driving instructors and legislation teachers.
import type { StaffRole } from './instructorForm';

export interface StaffTexts {
  title: string;
  noun: string;
  searchPlaceholder: string;
  addButton: string;
  showInactive: string;
  emptyFiltered: string;
  empty: string;
  newTitle: string;
  editTitle: string;
  activeLabel: string;
  rolesHint: string;
  accountHint: string;
  saveFallback: string;
  deactivateFailed: string;
}

export const staffTexts: Readonly<Record<StaffRole, StaffTexts>> = {
  instructor: {
    title: 'Instructori',
    noun: 'instructorul',
    searchPlaceholder: 'Caută instructor...',
    addButton: 'Adaugă instructor',
    showInactive: 'Afișează și instructorii inactivi',
    emptyFiltered: 'Nu s-au găsit instructori',
    empty: 'Nu există instructori',
    newTitle: 'Instructor nou',
    editTitle: 'Editează instructor',
    activeLabel: 'Instructorul este activ',
    rolesHint: 'Un instructor poate avea ambele roluri (instructor auto și profesor legislație)',
    accountHint: 'Asociază acest instructor cu un cont de utilizator existent',
    saveFallback: 'Eroare la salvarea instructorului',
    deactivateFailed: 'Eroare la dezactivarea instructorului'
  },
  professor: {
    title: 'Profesori Legislație',
    noun: 'profesorul',
    searchPlaceholder: 'Caută profesor legislație...',
    addButton: 'Adaugă profesor legislație',
    showInactive: 'Afișează și profesorii inactivi',
    emptyFiltered: 'Nu s-au găsit profesori',
    empty: 'Nu există profesori legislație',
    newTitle: 'Profesor legislație nou',
    editTitle: 'Editează profesor legislație',
    activeLabel: 'Profesorul este activ',
    rolesHint: 'Un instructor poate avea ambele roluri (profesor și instructor auto)',
    accountHint: 'Asociază acest profesor cu un cont de utilizator existent',
    saveFallback: 'Eroare la salvarea profesorului',
    deactivateFailed: 'Eroare la dezactivarea profesorului'
  }
};

export const loadFailedMessage = 'Eroare la încărcarea datelor';
export const noSchoolMessage = 'Nu s-a putut identifica școala';
