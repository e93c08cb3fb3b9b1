import * as React from "react";

interface Props {
  items: string[];
}

export function List({ items }: Props) {
  return (
    <ul>
      {items.map((item) => (
        <li key={item}>{item}</li>
      ))}
    </ul>
  );
}

export const Empty = () => <p>Nothing here</p>;
