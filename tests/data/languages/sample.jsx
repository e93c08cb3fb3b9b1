import React from "react";

export const Greeting = ({ name }) => {
  return <h1>Hello, {name}</h1>;
};

function App() {
  return (
    <div>
      <Greeting name="world" />
    </div>
  );
}

export default App;
