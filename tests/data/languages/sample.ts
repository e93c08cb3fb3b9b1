export interface User {
  id: number;
  name: string;
}

export type UserId = User["id"];

export enum Role {
  Admin,
  Guest,
}

export class UserService {
  private users = new Map<UserId, User>();

  find(id: UserId): User | undefined {
    return this.users.get(id);
  }
}

export const roleName = (role: Role): string => Role[role];
