import { describe, expect, it } from 'vitest';
import { NO_EXAMS, trainingFields, type ExamRecord } from './trainingFields';

const file = {
  psychological_date: '2026-08-27',
  psychological_valid_until: '2027-08-27',
  criminal_record_kind: 'certificate' as const,
  criminal_record_date: '2026-09-01',
  criminal_record_valid_until: '2027-03-01',
  schooling_sheet_date: '2026-12-04'
};

const row = (n: number, [date, theory, practical, category, obtained]: string[]) => ({
  [`exam_row.${n}.date`]: date,
  [`exam_row.${n}.theory`]: theory,
  [`exam_row.${n}.practical`]: practical,
  [`exam_row.${n}.category`]: category,
  [`exam_row.${n}.obtained_date`]: obtained
});

describe('the training fields of the schooling sheet, the notebook and the exam request', () => {
  it('prints the hours held of each kind, the file\'s dates, the dates the exam request names and one row per attempt', () => {
    // the held hours as the database counts them (numeric columns may come as texts)
    const held = { theory_hours: '3.50', practical_hours: 3 };
    const exams: ExamRecord = {
      file_submitted_date: '2026-12-08',
      theory_date: '2026-12-15',
      practical_date: '2027-01-27',
      attempts: [
        { exam_date: '2026-12-15', kind: 'theory', result: 'admis', category: null, obtained_date: null },
        { exam_date: '2026-12-22', kind: 'practical', result: 'respins', category: null, obtained_date: null },
        { exam_date: '2027-01-12', kind: 'practical', result: 'absent', category: null, obtained_date: null },
        { exam_date: '2027-01-27', kind: 'practical', result: 'admis', category: 'B', obtained_date: '2027-01-27' }
      ]
    };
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
      'exam.practical_date': '27.01.2027',
      'exam_row.count': '4',
      ...row(1, ['15.12.2026', 'Admis', '', '', '']),
      ...row(2, ['22.12.2026', '', 'Respins', '', '']),
      ...row(3, ['12.01.2027', '', 'Absent', '', '']),
      ...row(4, ['27.01.2027', '', 'Admis', 'B', '27.01.2027'])
    });
  });

  it('leaves every date empty without a file or exams, and counts no hour without a held lesson', () => {
    const fields = trainingFields(null, null, NO_EXAMS);
    expect(fields['training.theory_hours_held']).toBe('0');
    expect(fields['training.practical_hours_held']).toBe('0');
    expect(fields['file.criminal_record_label']).toBe('Cazier judiciar');
    const dates = Object.entries(fields).filter(([k]) => k.startsWith('file.') && k !== 'file.criminal_record_label' || k.startsWith('exam.'));
    expect(dates).toHaveLength(8);
    expect(fields['exam_row.count']).toBe('0');
    for (const [key, value] of dates) expect(value, key).toBe('');
  });

  it.each([
    // a file begun: only what it holds is printed; the sworn statement names itself
    [{ ...file, psychological_date: null, psychological_valid_until: null, criminal_record_kind: 'statement' as const, schooling_sheet_date: null },
      { 'file.psychological_date': '', 'file.psychological_valid_until': '', 'file.criminal_record_label': 'Declarație pe propria răspundere (cazier)', 'file.criminal_record_date': '01.09.2026', 'file.schooling_sheet_date': '' }],
    [{ ...file, criminal_record_kind: null, criminal_record_date: null, criminal_record_valid_until: null },
      { 'file.criminal_record_label': 'Cazier judiciar', 'file.criminal_record_date': '', 'file.criminal_record_valid_until': '', 'file.psychological_date': '27.08.2026' }]
  ])('prints a partly filled file as far as it goes (%#)', (partial, want) => {
    expect(trainingFields(null, partial, { ...NO_EXAMS, theory_date: '2026-12-15' })).toMatchObject({ ...want, 'exam.theory_date': '15.12.2026', 'exam.practical_date': '', 'exam.file_submitted_date': '' });
  });
});
