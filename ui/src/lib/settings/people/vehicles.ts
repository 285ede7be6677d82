/**
 * The `vehicles` table as the settings page keeps it: training vehicles and trailers (told apart
 * by `is_trailer`). A second live vehicle with the same registration number in a school is
 * refused by the unique index `idx_vehicles_registration_school`; a deactivated vehicle frees
 * its number. Back-end errors are thrown unchanged.
 */
import type { Backend } from '$lib/accounts/client';
import type { Vehicle } from '$lib/accounts/rows';
import { rowWrites } from './rowWrites';

export type VehicleValues = Omit<Vehicle, 'id' | 'school_id' | 'created_at' | 'deleted_at'>;

export function createVehicleService({ client }: { client: Backend }) {
  const writes = rowWrites<Vehicle, VehicleValues>(client, 'vehicles');
  return { createVehicle: writes.create, updateVehicle: writes.update, deleteVehicle: writes.remove };
}

export type VehicleService = ReturnType<typeof createVehicleService>;
