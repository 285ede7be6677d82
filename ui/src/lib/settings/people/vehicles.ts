/**
 * The `vehicles` table as the settings page keeps it: training vehicles and trailers (told apart
 * by `is_trailer`). A second live vehicle with the same registration number in a school is
 * refused by the unique index `idx_vehicles_registration_school`; a deactivated vehicle frees
 * its number. Back-end errors are thrown unchanged.
 */
import type { Backend } from '$lib/accounts/client';
import type { Vehicle } from '$lib/accounts/rows';
import { softDeletion } from '$lib/accounts/backend';
import { noRowChanged } from './instructors';

export type VehicleValues = Omit<Vehicle, 'id' | 'school_id' | 'created_at' | 'deleted_at'>;

export function createVehicleService({ client }: { client: Backend }) {
  async function createVehicle(row: VehicleValues & { school_id: string }): Promise<Vehicle> {
    const { data, error } = await client.from('vehicles').insert(row).select('*').single();
    if (error) throw error;
    return data as Vehicle;
  }

  async function updateVehicle(id: string, changes: Partial<VehicleValues>): Promise<Vehicle> {
    const { data, error } = await client.from('vehicles').update(changes).eq('id', id).select('*').single();
    if (error) throw error;
    return data as Vehicle;
  }

  async function deleteVehicle(id: string, now: Date = new Date()): Promise<void> {
    const { data, error } = await client.from('vehicles').update(softDeletion(now)).eq('id', id).select('id');
    if (error) throw error;
    if (!data || data.length === 0) throw noRowChanged();
  }

  return { createVehicle, updateVehicle, deleteVehicle };
}

export type VehicleService = ReturnType<typeof createVehicleService>;
