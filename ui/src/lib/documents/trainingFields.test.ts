import { describe, expect, it } from 'vitest';
import { trainingFields, type TrainingExam } from './trainingFields';

const file = {
  psychological_date: '2026-08-27',
  psychological_valid_until: '2027-08-27',
  criminal_record_kind: 'certificate' as const,
  criminal_record_date: '2026-09-01',
  criminal_record_valid_until: '2027-03-01',
  schooling_sheet_date: '2026-12-04'
};

describe('the training fields of the schooling sheet, the notebook and the exam request', () => {
  it('prints the hours held of each kind, the file\'s dates and the latest date of each exam event', () => {
    // the held hours as the database counts them (numeric columns may come as texts)
    const held = { theory_hours: '3.50', practical_hours: 3 };
    const exams: TrainingExam[] = [
      { kind: 'practical', exam_date: '2027-01-12' },
      { kind: 'file_submitted', exam_date: '2026-12-08' },
      { kind: 'theory', exam_date: '2026-12-15' },
      { kind: 'practical', exam_date: '2027-01-27' },
      { kind: 'practical', exam_date: '2026-12-22' }
    ];
    expect(trainingFields(held, file, exams)).toEqual({
      'training.theory_hours_held': '3,5',
      'training.practical_hours_held': '3',
      'file.psychological_date': '27.08.2026',
      'file.psychological_valid_until': '27.08.2027',
      'file.criminal_record_label': 'Certificat de cazier judiciar',
      'file.criminal_record_date': '01.09.2026',
      'file.criminal_record_valid_until': '01.03.2027',
      'file.schooling_sheet_date': '04.12.2026',
      'exam.file_submitted_date': '08.12.2026',
      'exam.theory_date': '15.12.2026',
      'exam.practical_date': '27.01.2027'
    });
  });

  it('leaves every date empty without a file or exams, and counts no hour without a held lesson', () => {
    const fields = trainingFields(null, null, []);
    expect(fields['training.theory_hours_held']).toBe('0');
    expect(fields['training.practical_hours_held']).toBe('0');
    expect(fields['file.criminal_record_label']).toBe('Cazier judiciar');
    const dates = Object.entries(fields).filter(([k]) => k.startsWith('file.') && k !== 'file.criminal_record_label' || k.startsWith('exam.'));
    expect(dates).toHaveLength(8);
    for (const [key, value] of dates) expect(value, key).toBe('');
  });

  it.each([
    // a file begun: only what it holds is printed; the sworn statement names itself
    [{ ...file, psychological_date: null, psychological_valid_until: null, criminal_record_kind: 'statement' as const, schooling_sheet_date: null },
      { 'file.psychological_date': '', 'file.psychological_valid_until': '', 'file.criminal_record_label': 'Declarație pe propria răspundere (cazier)', 'file.criminal_record_date': '01.09.2026', 'file.schooling_sheet_date': '' }],
    [{ ...file, criminal_record_kind: null, criminal_record_date: null, criminal_record_valid_until: null },
      { 'file.criminal_record_label': 'Cazier judiciar', 'file.criminal_record_date': '', 'file.criminal_record_valid_until': '', 'file.psychological_date': '27.08.2026' }]
  ])('prints a partly filled file as far as it goes (%#)', (partial, want) => {
    expect(trainingFields(null, partial, [{ kind: 'theory', exam_date: '2026-12-15' }])).toMatchObject({ ...want, 'exam.theory_date': '15.12.2026', 'exam.practical_date': '', 'exam.file_submitted_date': '' });
  });
});
